// The clocks and timers the route-flag loop runs on.
//
// Scheduled flag changes are wall-clock moments, while a jump of the wall
// clock is only seen against a clock that never jumps; timers count
// monotonic time. Tests hand in a fake clock that moves when they say.
//
//   routeflags::Clocks clocks = routeflags::SystemClocks();
//   auto stop = clocks.After(std::chrono::seconds(1), [] { Tick(); });
//   stop();  // a callback that has not begun never runs
//
// Thread-safety: the functions may be called from any thread; a timer's
// callback runs on a thread of its own.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_CLOCKS_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_CLOCKS_H_

#include <chrono>
#include <functional>

#include "base/gotext/rfc3339.h"

namespace qm::routeflags {

// Starts a one-shot timer that calls fire once after has passed on the
// monotonic clock; answers the function that stops it.
using TimerMaker =
    std::function<std::function<void()>(std::chrono::nanoseconds after, std::function<void()> fire)>;

struct Clocks {
  std::function<base::NanoTime()> Now;
  std::function<std::chrono::steady_clock::time_point()> Monotonic;
  TimerMaker After;
};

// The system's wall and steady clocks, with timers on threads of their own.
Clocks SystemClocks();

// clocks with every absent function taken from SystemClocks.
Clocks WithDefaults(Clocks clocks);

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_CLOCKS_H_
