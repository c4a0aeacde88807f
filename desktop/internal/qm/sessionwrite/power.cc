// The session verbs and the display-name write as spec edits.
#include <utility>

#include "desktop/internal/qm/sessionwrite/sessionwrite.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm::sessionwrite {
namespace {

// Writes both flags as false and keeps the keys in the spec. Resume and Restart share it.
void ClearRest(nlohmann::json& spec) {
  spec["stopped"] = false;
  spec["done"] = false;
}

}  // namespace

// Built on the first call and shared by reference from then on; C++ makes that first call
// thread-safe. Stop, Resume and Restart work the same way.
const Power& Done() {
  static const Power p{
      .Verb = "done",
      .Moved = "marked done",
      .Already = "it is already marked done",
      .AlreadyFor = sessionverb::RestAlreadyFor,
      .Refuses = sessionverb::RestartPending,
      .Mutate = [](nlohmann::json& spec) { spec["done"] = true; },
      .Prepare = {},
  };
  return p;
}

// Sets stopped and leaves done as it was. Unlike Done, it has no Refuses check.
const Power& Stop() {
  static const Power p{
      .Verb = "stop",
      .Moved = "is stopping",
      .Already = "a stop was already requested for it",
      .AlreadyFor = sessionverb::RestAlreadyFor,
      .Refuses = {},
      .Mutate = [](nlohmann::json& spec) { spec["stopped"] = true; },
      .Prepare = {},
  };
  return p;
}

const Power& Resume() {
  static const Power p{
      .Verb = "resume",
      .Moved = "is resuming",
      .Already = "neither stop nor done was requested for it",
      .AlreadyFor = sessionverb::ResumeAlreadyFor,
      .Refuses = {},
      .Mutate = ClearRest,
      .Prepare =
          [](const api::Object& before, nlohmann::json& spec, const std::string& nonce) {
            // Whether a nonce is needed depends on the object before the edit, which Mutate is not
            // given; that is why this step sits in Prepare.
            if (sessionverb::ResumeWritesRestartNonce(before)) spec["restartNonce"] = nonce;
          },
  };
  return p;
}

// Writes the nonce every time, where Resume does so on a condition.
const Power& Restart() {
  static const Power p{
      .Verb = "restart",
      .Moved = "is restarting",
      .Already = "a restart was already requested for it",
      .AlreadyFor = {},
      .Refuses = sessionverb::RestartRefusal,
      .Mutate =
          [](nlohmann::json& spec) {
            // The two reasons go along with the flags, so none outlives the stop or done it
            // belonged to. Resume's edit leaves them in place.
            ClearRest(spec);
            spec.erase("stopReason");
            spec.erase("doneReason");
          },
      .Prepare = [](const api::Object&, nlohmann::json& spec,
                    const std::string& nonce) { spec["restartNonce"] = nonce; },
  };
  return p;
}

// Returned by value, unlike the verbs, because the edit carries the caller's text.
Power SetDisplayName(std::string text) {
  Power p;
  p.Verb = "set-display-name";
  // Moved and Already both read text, so they have to be set before the lambda below moves it
  // away.
  p.Moved = sessionverb::DisplayNameMoved(text);
  p.Already = text.empty() ? "it already has no display name" : "it already has that display name";
  p.Mutate = [text = std::move(text)](nlohmann::json& spec) {
    // An empty text removes the key, so a session without a name has no displayName at all.
    if (text.empty()) {
      spec.erase("displayName");
    } else {
      spec["displayName"] = text;
    }
  };
  return p;
}

}  // namespace qm::sessionwrite
