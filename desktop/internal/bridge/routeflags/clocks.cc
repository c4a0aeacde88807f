#include "desktop/internal/bridge/routeflags/clocks.h"

#include <memory>
#include <thread>

#include "base/context.h"
#include "base/task_group.h"

namespace qm::routeflags {

Clocks SystemClocks() {
  // The group outlives every copy of After; its last holder waits for the
  // timer threads, which end promptly once their timers are stopped.
  auto timers = std::make_shared<base::TaskGroup>();
  return Clocks{
      .Now = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now()); },
      .Monotonic = [] { return std::chrono::steady_clock::now(); },
      .After =
          [timers](std::chrono::nanoseconds after, std::function<void()> fire) {
            auto [ctx, cancel] = base::WithCancel(base::Context::Background());
            timers->Go([ctx = ctx, after, fire = std::move(fire)] {
              if (ctx.Wait(after)) fire();
            });
            return std::function<void()>(cancel);
          },
  };
}

Clocks WithDefaults(Clocks clocks) {
  if (clocks.Now && clocks.Monotonic && clocks.After) return clocks;
  Clocks system = SystemClocks();
  if (!clocks.Now) clocks.Now = system.Now;
  if (!clocks.Monotonic) clocks.Monotonic = system.Monotonic;
  if (!clocks.After) clocks.After = system.After;
  return clocks;
}

}  // namespace qm::routeflags
