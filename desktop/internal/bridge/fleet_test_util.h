// Reaching into the App's fleet for tests and benchmarks: its readers, its
// live rows and its read steps, and bounded waits for the fleet tasks.
//
//   FleetTestPeer::SetReaders(*app, readers);
//   FleetTestPeer::Activate(*app);        // as runFleet does
//   app->fleetTick();
//   FleetTestPeer::WaitIdle(*app);        // the poll and lookup tasks ended
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEET_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEET_TEST_UTIL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

class FleetTestPeer {
 public:
  static void SetReaders(App& app, const std::function<void(fleetReaders&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.fleetReaders_);
  }
  // Marks the live fleet active, as the loop does when it starts.
  static void Activate(App& app) {
    std::lock_guard lock(app.mu_);
    app.fleetLive_.active = true;
  }
  // Runs fn with the App lock held.
  static void Locked(App& app, const std::function<void(App&)>& fn) {
    std::lock_guard lock(app.mu_);
    fn(app);
  }
  static fleetLiveState& Live(App& app) { return app.fleetLive_; }
  static State& StateOf(App& app) { return app.state_; }
  static std::vector<qm::Workstation>& FleetWS(App& app) { return app.fleetWS_; }
  static placements& Placement(App& app) { return app.placement_; }
  static std::uint64_t RuntimeWakes(App& app) {
    std::lock_guard lock(app.mu_);
    return app.runtimeWakes_;
  }
  static void SetFirstRunSignInKnown(App& app, bool known, bool signedIn) {
    std::lock_guard lock(app.mu_);
    app.firstRun_.signInKnown = known;
    app.firstRun_.signedIn = signedIn;
  }

  // The read steps, one by one.
  static std::uint64_t BeginRead(App& app) { return app.beginFleetRead(); }
  static void BeginKind(App& app, fleetRead& read, fleetwatch::Kind kind) {
    app.beginFleetKind(read, kind);
  }
  static bool ApplyRead(App& app, std::uint64_t gen, fleetRead& read) {
    return app.applyFleetRead(gen, read);
  }
  static void Accept(App& app, fleetwatch::Kind kind, const api::WatchEvent& frame) {
    std::uint64_t attempt = 0;
    {
      std::lock_guard lock(app.mu_);
      attempt = app.fleetLive_.of(kind).Attempt;
    }
    app.acceptFleetFrame(kind, attempt, frame);
  }
  static void MarkStatusRead(App& app) { app.markStatusRead(); }
  // The fleet pass's first step: frames folded, or else the clock words.
  static void FoldFrames(App& app) { app.foldFleetFrames(); }
  // The rows folded whole from the last list.
  static void Regroup(App& app) {
    std::lock_guard lock(app.mu_);
    app.regroupLocked();
  }

  // Waits (bounded by timeout) until pred, run with the App lock held,
  // holds; its last answer.
  static bool WaitFor(App& app, const std::function<bool(App&)>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(app.mu_);
    return app.fleetChanged_.wait_for(lock, timeout, [&] { return pred(app); });
  }
  // No poll and no lookup task runs.
  static bool WaitIdle(App& app) {
    return WaitFor(app, [](App& a) { return !a.fleetLive_.polling && !a.fleetLive_.lookingUp; });
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEET_TEST_UTIL_H_
