// Tasks, loops, start-up and shutdown.
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/session_shares.h"

namespace qm::bridge {

bool App::spawn(std::function<void()> fn, std::function<bool()> check) {
  // The stop test and the start happen under the lock Close takes to set
  // stopped_, so Close's wait sees every task that will ever run.
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  if (check && !check()) return false;
  return tasks_.Go(std::move(fn));
}

void App::spawnAction(std::string_view name, std::function<void()> fn) {
  if (!spawn(std::move(fn))) base::Logf("bridge {}: work dropped, the app is shutting down", name);
}

void App::loop(const std::function<void()>& tick,
               const std::function<std::chrono::nanoseconds()>& period) {
  for (;;) {
    tick();
    if (!stop_.Wait(period())) return;
  }
}

void App::Start() {
  std::call_once(startOnce_, [this] { startLoops(); });
}

void App::enableTerminalsRoute() {
  std::call_once(terminalsEnabledOnce_, [this] { eval("window.__qmEnableTerminals()"); });
}

void App::startLoops() {
  if (host_.SessionsEnabled) eval("window.__qmEnableSessions()");
  if (!host_.FollowRouteFlags && routeVisibility().Terminals) enableTerminalsRoute();
  // The route-flag loop announces the terminals route itself when the route
  // turns on.
  if (host_.FollowRouteFlags) startRouteFlags();

  // The background loops, spawned in this order.
  using namedLoop = std::pair<std::string_view, std::function<void()>>;
  const std::vector<namedLoop> first = {
      {"fleet", [this] { runFleet(); }},
      {"status", [this] { statusLoop(); }},
      {"placements", [this] { placementLoop(); }},
      {"local provider", [this] { watchLocalProvider(); }},
  };
  for (const auto& [name, run] : first) spawnAction(name, run);
  spawnAction("session shares", [this] {
    sessionShareLoop([](const base::Context& ctx, const std::string& ns) {
      return qm::ReadSessionShares(ctx, ns);
    });
  });
  // Starts nothing unless the host reads the Windows services.
  startWindowsServices();
  const std::vector<namedLoop> then = {
      {"runtime status", [this] { runtimeStatusLoop(); }},
      {"model endpoints", [this] { modelEndpointsLoop(); }},
      {"url opens", [this] { urlOpens_->urlOpensLoop(); }},
      {"bindings", [this] { bindingsLoop(); }},
      {"daemon keep-alive", [this] { ensureDaemon(); }},
  };
  for (const auto& [name, run] : then) spawnAction(name, run);
  // A notice chosen before the page loaded opens now.
  shareNoticesPageLoaded();
}

void App::Close() {
  base::CancelFunc loginCancel;
  std::shared_ptr<terminalRelay> shownRelay;
  terminalRelays parkedRelays;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    tasks_.Close();
    loginCancel = std::exchange(loginCxl_, nullptr);
    // The shown and parked terminal relays are collected here, as are the
    // live agent sessions once they exist.
    shownRelay = std::exchange(terminalShown_, nullptr);
    parkedRelays = parked_;
    for (const auto& r : parkedRelays) unparkTerminalLocked(r);
  }
  // Ends every loop. Done after the lock is released so that whatever waits
  // on it never runs under mu_; spawn already refuses.
  closeStop_();
  if (loginCancel) loginCancel();
  cancel_();
  for (const liveRef& live : takeHeldSessions()) stopSession(live);
  // The collected agent sessions and terminal relays stop here, then the
  // file relay and the API relay.
  if (shownRelay) stopTerminalRelay(shownRelay);
  stopTerminalRelays(parkedRelays);
  stopRelays();
  if (host_.CancelChoosers) host_.CancelChoosers();
  fileEngine_->Close();
  terminals_->Stop();
  tasks_.Wait();
  // The last entries must reach the file: one more try when this fails.
  errorLog_.FinalFlush();
  // spawn refuses by now, so the sign-in terminal is removed in place,
  // within the close's own 10 s.
  if (base::Expected<> closed = closeAgentSignIn("", qm::Exchange, false); !closed) {
    base::Log(closed.error().Text());
  }
  // Then the temporary copies of dropped files and attachments go: every
  // task that could still use one has ended.
  removeTerminalDrops();
  removeSessionAttachments();
}

void App::quit() {
  std::lock_guard lock(mu_);
  if (quitting_) return;
  quitting_ = true;
  // Not a spawned task: Close waits for every spawned task, this one
  // included, and would wait for itself.
  quitThread_ = std::thread([this] {
    Close();
    if (host_.Quit) host_.Quit();
  });
}

}  // namespace qm::bridge
