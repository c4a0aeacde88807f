// The daemon keep-alive: the daemon is started once when the loops start,
// and after every applied status read the keep-alive decides whether to
// start it again, restart it on the tool's version, or wait.
//
//   app->keepDaemonAlive(status.Daemon.Running, gen);  // from readStatus only
//
// A daemon that is down (or runs another version than the tool) is given
// qm::DaemonRespawnGrace before anything is done, measured from the first
// applied read that saw it, so a daemon that restarts by itself is left
// alone. A start or restart under way, the user's stop and a managed
// computer waiting for its sign-in all hold the keep-alive.
#include <string>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/daemon_respawn.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/run.h"

namespace qm::bridge {

void App::keepDaemonAlive(bool running, std::uint64_t gen) {
  const Clock::time_point at = now();
  qm::DaemonRespawnAction act = qm::DaemonHold;
  {
    std::lock_guard lock(mu_);
    // A newer read has applied since; it drives the keep-alive itself.
    if (gen != gateGen_) return;
    if (state_.ManagedSignIn) {
      daemonDownSince_ = {};
      daemonSkewSince_ = {};
      return;
    }
    // Going from down to skewed (or back) begins a new episode.
    Clock::time_point& since = running ? daemonSkewSince_ : daemonDownSince_;
    (running ? daemonDownSince_ : daemonSkewSince_) = {};
    act = qm::DaemonRespawnDecision(running, daemonSkewed_, daemonBusy_ > 0, daemonStoppedByUser_,
                                    since, at, qm::DaemonRespawnGrace);
    switch (act) {
      case qm::DaemonHold:
        since = {};
        break;
      case qm::DaemonMarkDown:
      case qm::DaemonRespawn:
        // After a start the next attempt is again a whole grace away.
        since = at;
        break;
      case qm::DaemonWait:
        break;
      case qm::DaemonRestart:
        ++daemonBusy_;
        break;
    }
  }
  if (act == qm::DaemonRespawn) {
    spawn([this] { ensureDaemon(); });
  } else if (act == qm::DaemonRestart) {
    if (!spawn([this] { restartDaemonVersion(); })) {
      std::lock_guard lock(mu_);
      --daemonBusy_;
    }
  }
}

void App::ensureDaemon() {
  {
    std::lock_guard lock(mu_);
    if (daemonBusy_ > 0 || daemonStoppedByUser_ || state_.ManagedSignIn) return;
    ++daemonBusy_;
  }
  const qm::Result r = qm::StartDaemon(ctx_);
  {
    std::lock_guard lock(mu_);
    --daemonBusy_;
  }
  if (!r.OK()) daemonStartFailed("start failed", r);
  refreshStatus();
  refreshLocalProvider();
}

void App::restartDaemonVersion() {
  const qm::Result r = qm::RestartDaemon(ctx_);
  {
    std::lock_guard lock(mu_);
    --daemonBusy_;
    daemonSkewSince_ = {};
  }
  if (!r.OK()) daemonStartFailed("restart on the bundled version failed", r);
  refreshStatus();
  refreshLocalProvider();
}

void App::daemonStartFailed(std::string_view what, const qm::Result& r) {
  // A run cut short by Close is not the daemon's failure.
  if (ctx_.Done()) return;
  const std::string reason = r.Reason();
  base::Logf("daemon keep-alive: {}: {}", what, reason);
  errorLog_.Failed(errorlog::sourceDaemonStart, boundedLine(reason));
}

void App::resumeAfterManagedSignIn() {
  spawn([this] { ensureDaemon(); });
  spawn([this] { refreshFleet(); });
  spawn([this] { refreshPlacements(); });
  spawn([this] { refreshLocalProvider(); });
  urlOpens_->wakeURLOpens();
  {
    std::lock_guard lock(mu_);
    wakeRuntimeStatusLocked();
  }
  // Reads dropped while the sign-in held the App are planned again.
  sessionShares_.Wake();
}

}  // namespace qm::bridge
