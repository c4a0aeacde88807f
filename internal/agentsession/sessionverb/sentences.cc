// The sentences the gates give, and the small ones the session writes use.
#include <algorithm>
#include <string>

#include "base/gotext/quote.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm::sessionverb {

// The result has no closing stop, so a caller can append a further clause such as
// ResumeInWindowSuffix, which opens with a comma.
std::string EndedOnBound(std::string_view ended_by, std::string_view phase) {
  std::string s = "this session has ended on its declared " + std::string(ended_by) + " bound";
  if (!phase.empty()) s += ", and its phase is " + std::string(phase);
  return s;
}

std::string ResumeInWindowSuffix(std::string_view name) {
  std::string s =
      ", so it is running nothing. Resume it to carry on: qm agentsession resume " +
      std::string(name);
  // An empty name leaves "resume " at the end, and the space is dropped so that the command ends
  // cleanly.
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ReplacedRefusal(std::string_view verb) {
  // A verb missing from the list is kept as given, so "poke" reads "before it could be poke"; a
  // new verb needs its own line here.
  std::string done(verb);
  if (verb == "done") done = "marked done";
  if (verb == "stop") done = "stopped";
  if (verb == "delete") done = "deleted";
  if (verb == "resume") done = "resumed";
  if (verb == "restart") done = "restarted";
  if (verb == "set-display-name") done = "given a new display name";
  return "this session was replaced before it could be " + done +
         "; reopen it from the session list.";
}

base::Error NameExhausted(std::string_view anchor, std::string_view remedy) {
  // The count printed is the constant NameAttempts, not a number passed in, so this sentence is
  // true only after that many names have been tried.
  return base::Error("could not generate a free session name for workstation " +
                     base::Quote(anchor) + ": " + std::to_string(NameAttempts) +
                     " names built from it were already taken. Check whether something is "
                     "creating sessions in a loop, or " +
                     std::string(remedy));
}

std::string DisplayNameMoved(std::string_view display_name) {
  return display_name.empty() ? "display name cleared" : "display name set";
}

std::int64_t AnsweredThrough(const InputOutcome* outcome, std::int64_t relay) {
  // The relay value counts only when there is no outcome. Numbers 7, 9 and 3 with relay 100 give
  // 9, not 100.
  if (outcome == nullptr) return relay;
  return std::max({outcome->Accepted, outcome->Refused, outcome->IncompleteThrough});
}

}  // namespace qm::sessionverb
