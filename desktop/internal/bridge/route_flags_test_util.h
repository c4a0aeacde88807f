// Reaching into the App's route flags for tests: the publication, the loop
// on clocks the test moves, and the contexts a route switch must end.
//
//   RouteFlagsTestPeer::Publish(*app, routeflags::Routes{.Terminals = true});
//   RouteFlagsTestPeer::StartLoop(*app, clocks);  // waits for the first status read
//   RouteFlagsTestPeer::MarkStatusRead(*app);
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTE_FLAGS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTE_FLAGS_TEST_UTIL_H_

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

class RouteFlagsTestPeer {
 public:
  static void Publish(App& app, const routeflags::Routes& routes) { app.publishRoutes(routes); }
  static routeflags::Routes Visible(App& app) { return app.routeVisibility(); }
  // Starts the route-flag loop as startLoops does, on clocks.
  static void StartLoop(App& app, routeflags::Clocks clocks) {
    app.routeFlagClocks_ = std::move(clocks);
    app.startRouteFlags();
  }
  static void MarkStatusRead(App& app) { app.markStatusRead(); }
  // The nudge the status poll gives after an applied read.
  static void Wake(App& app) { app.flagWake_->Notify(); }
  // Runs fn while holding the file-call lock shared, as a file call does.
  static void AsFileCall(App& app, const std::function<void()>& fn) {
    std::shared_lock lock(app.fileOps_);
    fn();
  }

  // The admissions dispatch hands a page call now.
  static base::Context TerminalAdmission(App& app) {
    std::lock_guard lock(app.mu_);
    return app.terminalWrites_.Context(app.ctx_, app.state_.Routes.Terminals);
  }
  static base::Context FileAdmission(App& app) {
    std::lock_guard lock(app.mu_);
    return app.fileWrites_.Context(app.ctx_, app.state_.Routes.Files);
  }
  // The terminal-session list's read context.
  static base::Context TerminalSessionReads(App& app) {
    std::lock_guard lock(app.mu_);
    return app.fleetLive_.of(fleetwatch::TerminalSessions).ReadContext(app.ctx_);
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTE_FLAGS_TEST_UTIL_H_
