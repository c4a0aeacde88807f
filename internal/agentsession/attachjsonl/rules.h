// When a followed session stream ends, and which gaps can be repaired.
//
//   if (auto bye = ByeOnRestPoll(fenceUID, state.UID, state.Rests)) return *bye;
//   if (Repairable(outline)) RepairGap();
//
// Thread-safety: pure functions.
#ifndef INTERNAL_AGENTSESSION_ATTACHJSONL_RULES_H_
#define INTERNAL_AGENTSESSION_ATTACHJSONL_RULES_H_

#include <optional>
#include <string>
#include <string_view>

#include "internal/agentsession/attachjsonl/frame_outline.h"

namespace qm::attachjsonl {

// A session phase "Done", "Failed" or "Stopped": the session rests.
bool RestingPhase(std::string_view phase);
// A transition lifecycle "failed", "finished" or "cancelled".
bool RestingLifecycle(std::string_view lifecycle);

// The event stream closed: "rested" when the session rests, else
// "stream-ended".
std::string ByeOnTailClosed(bool rests);
// A periodic check: "session-replaced" when pinnedUID and currentUID are
// both known and differ; else "rested" when the session rests; else none.
std::optional<std::string> ByeOnRestPoll(std::string_view pinnedUID, std::string_view currentUID,
                                         bool rests);
// A transition frame whose lifecycle rests ends the stream with "rested".
std::optional<std::string> ByeOnTransition(const FrameOutline& frame);

// A gap frame whose cause is "sink-truncated" can be filled from the
// transcript.
bool Repairable(const FrameOutline& frame);

}  // namespace qm::attachjsonl

#endif  // INTERNAL_AGENTSESSION_ATTACHJSONL_RULES_H_
