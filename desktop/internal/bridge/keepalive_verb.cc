// The page's daemon verbs: start, stop and restart from the page, each run
// as a spawned action.
//
//   spawnAction("stopDaemon", [this] {
//     daemonVerb(true, [this] { return qm::RunContext(ctx_, 45s, {"daemon", "stop"}); },
//                "Couldn't stop the daemon");
//   });
//
// The user's stop holds the keep-alive until the user starts or restarts
// the daemon again. A verb does not wait for a keep-alive start under way:
// the tool settles two starts itself, and the busy count keeps either from
// clearing the other's mark.
#include <string>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kDaemonBusyKey = "daemon";

}  // namespace

void App::daemonVerb(bool stopByUser, const std::function<qm::Result()>& verb,
                     std::string_view title) {
  {
    std::lock_guard lock(mu_);
    ++daemonBusy_;
    ++daemonVerbs_;
    daemonStoppedByUser_ = stopByUser;
    daemonDownSince_ = {};
    setBusyLocked(std::string(kDaemonBusyKey), true);
  }
  push();
  const qm::Result r = verb();
  // Read while the verb still counts as busy, so the keep-alive holds.
  refreshStatus();
  {
    std::lock_guard lock(mu_);
    --daemonBusy_;
    // Another verb still running keeps the page's mark. Decided and
    // written in one hold, so a verb starting now cannot lose its mark.
    if (--daemonVerbs_ == 0) setBusyLocked(std::string(kDaemonBusyKey), false);
  }
  push();
  finishAction(r, std::string(title));
  refreshStatus();
  refreshLocalProvider();
}

}  // namespace qm::bridge
