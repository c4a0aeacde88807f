// The route-flag loop: reads the flag document of every signed-in control
// plane through the local daemon, decides the routes from them and hands
// each new result to Publish.
//
//   routeflags::Config config{.Context = ctx, .Start = firstStatusRead, .Wake = wake,
//                             .Origins = signedIn, .Exchange = exchange,
//                             .Publish = [&](const routeflags::Routes& r) { Apply(r); }};
//   spawn([config] { routeflags::Loop(config); });
//
// Timing: every signed-in control plane is read again every Refresh, when
// the set of signed-in control planes changes, and after a wall-clock jump
// of more than 1 s; one without a document is read again Retry after each
// read for RetryFor from its sign-in, and at every Wake. Routes are decided
// again at every scheduled flag change; only a change is published.
//
// Thread-safety: Loop runs on one task; Publish is called on that task.
// Origins and Identity are called from it too. WakeSignal may be notified
// from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LOOP_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LOOP_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/bridge/routeflags/clocks.h"
#include "desktop/internal/bridge/routeflags/decide.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/featureflag/evaluate.h"

namespace qm::routeflags {

// A one-slot wake-up: notifications that arrive before the listener takes
// them fold into one. Notify never blocks.
class WakeSignal {
 public:
  void Notify();
  // fn is called (on the notifying thread) for every later notification, and
  // at once when one is waiting. An empty fn stops listening.
  void Listen(std::function<void()> fn);

 private:
  std::mutex mu_;
  bool pending_ = false;
  std::function<void()> listener_;
};

struct Config {
  // Its end ends the loop and every read.
  base::Context Context;
  // The loop starts reading once this ends.
  base::Context Start;
  std::shared_ptr<WakeSignal> Wake;
  // The identity text of a signed-in control plane; may be empty.
  std::function<std::string(const std::string& origin)> Identity;
  // Starts one read task; false when refused.
  std::function<bool(std::function<void()>)> Spawn;
  // The names of the signed-in control planes, in order.
  std::function<std::vector<std::string>()> Origins;
  apiread::Exchange Exchange;
  Clocks Clock;
  std::chrono::nanoseconds Refresh{0};   // below 1 ns: 30 s
  std::chrono::nanoseconds Retry{0};     // 0 or less: 1 s
  std::chrono::nanoseconds RetryFor{0};  // 0 or less: 60 s
  featureflag::Facts Facts;
  routeflags::Settings Settings;
  std::function<void(const Routes&)> Publish;
};

// Runs until config.Context ends.
void Loop(Config config);

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LOOP_H_
