// Moving a time by a control plane's clock offset. The offset comes from a
// time the control plane sent, so it may be anything a valid time allows;
// the arithmetic holds at the ends of the representable range instead of
// wrapping around.
//
//   base::NanoTime theirs = shiftTime(now, doc.Offset);    // now by their clock
//   base::NanoTime ours = unshiftTime(at, doc.Offset);     // their moment by ours
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_TIME_SHIFT_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_TIME_SHIFT_H_

#include <chrono>

#include "base/gotext/rfc3339.h"

namespace qm::routeflags {

// t + d, held at the earliest or latest representable time.
base::NanoTime shiftTime(base::NanoTime t, std::chrono::nanoseconds d);
// t - d, held likewise.
base::NanoTime unshiftTime(base::NanoTime t, std::chrono::nanoseconds d);
// a - b, held at the shortest or longest representable duration.
std::chrono::nanoseconds timeBetween(base::NanoTime a, base::NanoTime b);

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_TIME_SHIFT_H_
