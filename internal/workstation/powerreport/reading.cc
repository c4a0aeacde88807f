/*
 * Chooses the sentences that explain why a power verb left a workstation as it was. ForVerb binds
 * a verb's wording into a Reading, whose functions are later run on the object through StuckOn and
 * HeldOn. The stuck path needs phase Failed, lets a held sentence win for start and restart, and
 * otherwise picks a remedy with ClassifyFailed. The held path rests on the Available condition,
 * and for start it is silenced while the workstation is up.
 */
#include "internal/workstation/powerreport/reading.h"

#include <string>
#include <utility>

#include "base/json/read.h"
#include "internal/conditions/conditions.h"
#include "internal/workstation/powerreport/failed.h"
#include "internal/wsstatus/condition.h"
#include "internal/wsstatus/power_intent.h"
#include "pkg/api/domain.h"

namespace qm::powerreport {
namespace {

// Both lead-ins end in "; " because the remedy is appended directly after them.
constexpr std::string_view powerStuck = "it is Failed and this command did not retry it; ";
constexpr std::string_view powerStuckNoWrite = "it is Failed and nothing is retrying it; ";

constexpr std::string_view immutableRemedy =
    "a retry finds the same field that cannot change and fails again; only reverting that "
    "field, or deleting the machine so it is recreated, fixes it (`qm workstation describe` "
    "names the field)";

// The sentences a verb's failed-sentence functions are built from.
struct failedWords {
  std::string_view remedy;
  std::string_view immutable;  // empty: the verb has none, remedy serves
  bool checksHeld = false;
};

std::string failedSentence(const failedWords& words, std::string_view leadIn,
                           const api::Object* obj) {
  // The phase must match exactly; any other phase, or none, gives no sentence.
  if (obj == nullptr || base::GetString(obj->Status, "phase") != "Failed") return "";
  if (words.checksHeld) {
    // Held explains the failure better than any remedy: nothing retries it
    // until the provider is back.
    if (std::string held = HeldSentence(obj); !held.empty()) return held;
  }
  // The class comes from the Ready condition, while the held check above looks at Available, so
  // one object can satisfy both.
  const std::string reason = conditions::StatusReason(obj->Status, "Ready").reason;
  const std::string lead(leadIn);
  switch (ClassifyFailed(reason)) {
    case FailedRedriveOnItsOwn:
      return "";
    case FailedRedriveAdoptForeign:
      return lead +
             "taking over the existing machine was refused, and a retry refuses again; set the "
             "annotation " +
             api::DomainKey("adopt-foreign") +
             " to \"true\" to retry (`qm workstation describe` names the machine)";
    case FailedRedriveEditTheConflict:
      // For ImmutableFieldConflict, start and restart print immutableRemedy; stop leaves immutable
      // empty and prints its ordinary remedy.
      return lead + std::string(words.immutable.empty() ? words.remedy : words.immutable);
    case FailedRedriveProviderMismatch:
      return lead +
             "the refusal comes from its requirements and records, not its machine, so deleting "
             "the machine fixes nothing; name the provider its machine is on to keep it, or "
             "delete the workstation and create it again to move it (`qm workstation describe` "
             "names it)";
    case FailedRedriveLabelToMatch:
      return lead +
             "no CloudIdentity selects it, and a retry selects nothing again; label it to match "
             "a CloudIdentity's selector to retry (`qm workstation describe` shows its labels)";
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    case FailedRedriveSpecOrConfigEdit:
      break;
  }
  return lead + std::string(words.remedy);
}

// The lambdas copy words, and its views point at string literals, so the Reading stays valid after
// ForVerb returns. The two functions differ only in their lead-in.
Reading readingOf(std::string already, failedWords words, Sentence held) {
  return Reading{
      .Already = std::move(already),
      .Stuck = [words](const api::Object* obj) { return failedSentence(words, powerStuck, obj); },
      .StuckNoWrite =
          [words](const api::Object* obj) { return failedSentence(words, powerStuckNoWrite, obj); },
      .Held = std::move(held),
  };
}

}  // namespace

Reading ForVerb(std::string_view verb) {
  if (verb == "start") {
    // Held here is StartHeldSentence, but checksHeld goes through plain HeldSentence. The two
    // agree for the stuck sentence, as a workstation in phase Failed is never up.
    return readingOf("it is not stopped",
                     {.remedy = "`qm workstation restart` retries it, and re-applying an "
                                "unchanged manifest does not",
                      .immutable = immutableRemedy,
                      .checksHeld = true},
                     StartHeldSentence);
  }
  if (verb == "restart") {
    return readingOf("this restart was already requested",
                     {.remedy = "`qm workstation restart` retries it, and so does re-applying "
                                "its manifest",
                      .immutable = immutableRemedy,
                      .checksHeld = true},
                     HeldSentence);
  }
  // A hold only concerns starting, so stop neither checks for one nor carries a Held function; the
  // nullptr becomes an empty std::function.
  if (verb == "stop") {
    return readingOf("a stop was already requested for it",
                     {.remedy = "only an edit to its manifest or its WorkstationConfig retries it",
                      .immutable = {},
                      .checksHeld = false},
                     nullptr);
  }
  return {};
}

std::string HeldOn(const Reading& reading, const api::Object* obj) {
  // Calling an empty std::function throws std::bad_function_call, so the function is tested first;
  // stop and unknown verbs have none.
  if (!reading.Held || obj == nullptr) return "";
  return reading.Held(obj);
}

std::string StuckOn(const Reading& reading, const api::Object* obj) {
  if (!reading.Stuck || obj == nullptr) return "";
  return reading.Stuck(obj);
}

std::string HeldSentence(const api::Object* obj) {
  if (obj == nullptr) return "";
  const wsstatus::ConditionState available = wsstatus::AvailableCondition(obj);
  if (!wsstatus::HeldFromStarting(available.Status, available.Reason)) return "";
  // Falls from the most specific text to the least: the condition's own message, then
  // status.message, then the fixed sentence. A held workstation therefore never yields an empty
  // string, which callers would read as not held.
  if (std::string message = wsstatus::AvailableMessage(obj); !message.empty()) return message;
  if (std::string message = base::GetString(obj->Status, "message"); !message.empty()) {
    return message;
  }
  return "its recorded provider is unavailable; see `qm status`";
}

std::string StartHeldSentence(const api::Object* obj) {
  if (UpAndDialable(obj)) return "";
  return HeldSentence(obj);
}

bool UpAndDialable(const api::Object* obj) {
  // A workstation asked to stop does not count as up even while its phase is still Running, so
  // StartHeldSentence can still report its hold.
  if (obj == nullptr || base::GetBool(obj->Spec, "stopped")) return false;
  const std::string phase = base::GetString(obj->Status, "phase");
  return phase == "Running" || phase == "Reconfiguring";
}

}  // namespace qm::powerreport
