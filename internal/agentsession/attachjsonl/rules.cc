/*
 * Decides, from plain strings and outlined frames, when a follower says goodbye and with which
 * word, and whether a gap can be filled; the phase and lifecycle names are separate vocabularies
 * matched by exact case.
 */
#include "internal/agentsession/attachjsonl/rules.h"

namespace qm::attachjsonl {

bool RestingPhase(std::string_view phase) {
  return phase == "Done" || phase == "Failed" || phase == "Stopped";
}

bool RestingLifecycle(std::string_view lifecycle) {
  return lifecycle == "failed" || lifecycle == "finished" || lifecycle == "cancelled";
}

std::string ByeOnTailClosed(bool rests) { return rests ? "rested" : "stream-ended"; }

std::optional<std::string> ByeOnRestPoll(std::string_view pinnedUID, std::string_view currentUID,
                                         bool rests) {
  // Tested before rests, because the resting state may belong to the new session: "a" against "b"
  // gives "session-replaced" even when rests is true.
  if (!pinnedUID.empty() && !currentUID.empty() && pinnedUID != currentUID) {
    return "session-replaced";
  }
  if (rests) return "rested";
  return std::nullopt;
}

std::optional<std::string> ByeOnTransition(const FrameOutline& frame) {
  const OutlineMember* t = frame.Member("transition");
  // The null test has to come first, as the other two read through t.
  if (t == nullptr || !t->IsObject() || !RestingLifecycle(t->Text("lifecycle"))) {
    return std::nullopt;
  }
  return "rested";
}

bool Repairable(const FrameOutline& frame) {
  const OutlineMember* g = frame.Member("gap");
  return g != nullptr && g->IsObject() && g->Text("cause") == "sink-truncated";
}

}  // namespace qm::attachjsonl
