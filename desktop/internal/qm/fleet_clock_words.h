// The words of a workstation row that move with the clock, from their
// inputs alone: for callers that keep those inputs apart from the model
// (Workstation's DeadlineLabel and IdleLabel give the same words).
//
//   std::string idle = qm::IdleLabel(w.idleSince, now);  // "Idle 2h"
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_FLEET_CLOCK_WORDS_H_
#define DESKTOP_INTERNAL_QM_FLEET_CLOCK_WORDS_H_

#include <string>
#include <string_view>

#include "base/gotext/rfc3339.h"

namespace qm {

// "Stops in 3h" and the like while expiresAt lies ahead and verb is set;
// else empty.
std::string DeadlineLabel(std::string_view verb, base::NanoTime expiresAt, base::NanoTime now);
// "Idle 2h" when idleSince is known (not api::kZeroTime); else empty.
std::string IdleLabel(base::NanoTime idleSince, base::NanoTime now);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_FLEET_CLOCK_WORDS_H_
