#include "desktop/internal/bridge/routeflags/time_shift.h"

#include <cstdint>
#include <limits>

namespace qm::routeflags {
namespace {

using Rep = std::chrono::nanoseconds::rep;

// The bound an overflowing result is held at: the one on the side it
// overflowed towards, which is the side b pushed it.
Rep held(bool towardsMax) {
  return towardsMax ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
}

}  // namespace

base::NanoTime shiftTime(base::NanoTime t, std::chrono::nanoseconds d) {
  Rep out = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &out))
    out = held(d.count() > 0);
  return base::NanoTime(std::chrono::nanoseconds(out));
}

base::NanoTime unshiftTime(base::NanoTime t, std::chrono::nanoseconds d) {
  Rep out = 0;
  if (__builtin_sub_overflow(t.time_since_epoch().count(), d.count(), &out))
    out = held(d.count() < 0);
  return base::NanoTime(std::chrono::nanoseconds(out));
}

std::chrono::nanoseconds timeBetween(base::NanoTime a, base::NanoTime b) {
  Rep out = 0;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &out)) {
    out = held(b < a);
  }
  return std::chrono::nanoseconds(out);
}

}  // namespace qm::routeflags
