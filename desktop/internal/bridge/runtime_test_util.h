// Reaching into the App's local runtime, provider, host card and self
// removal state for tests.
//
//   RuntimeTestPeer::SetProviderWait(*app, [&](auto d) { waits.push_back(d); return more; });
//   EXPECT_TRUE(RuntimeTestPeer::BeginRuntimeVerb(*app));
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_RUNTIME_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_RUNTIME_TEST_UTIL_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// Static wrappers over App's own members. Most that touch fields hold mu_ for the whole call. The
// ones that only forward to an App method take no lock, because methods such as beginRuntimeVerb
// and finishDiagnostics lock mu_ themselves and would otherwise lock it twice.
class RuntimeTestPeer {
 public:
  // The return value is made before the guard is released, so the caller gets one consistent
  // snapshot to read without the lock.
  static State Copy(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_;
  }
  // edit runs with mu_ held, so it must not call back into this class or into App methods that
  // lock. Nothing is pushed afterwards.
  static void Edit(App& app, const std::function<void(State&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.state_);
  }
  static bool Busy(App& app, const std::string& key) {
    // Busy can be unset, which counts as no marks at all.
    std::lock_guard lock(app.mu_);
    return app.state_.Busy && app.state_.Busy->contains(key);
  }
  static std::string Dismissed(App& app) {
    std::lock_guard lock(app.mu_);
    return app.dismissedDockerContext_;
  }
  static std::uint64_t DismissalGen(App& app) {
    std::lock_guard lock(app.mu_);
    return app.dockerContextDismissalGen_;
  }
  static void SetProviderWait(App& app, std::function<bool(std::chrono::nanoseconds)> wait) {
    // Stored without mu_, so set it before another thread can use the wait.
    app.providerWait_ = std::move(wait);
  }
  static void SetFleet(App& app, std::vector<qm::Workstation> ws) {
    std::lock_guard lock(app.mu_);
    app.fleetWS_ = std::move(ws);
    // Regrouped in the same hold, so no reader under mu_ sees the new fleet with the old grouping.
    app.regroupLocked();
  }
  static void SetStatusAnswered(App& app, bool answered) {
    std::lock_guard lock(app.mu_);
    app.firstRun_.statusAnswered = answered;
  }
  static void SetSubjects(App& app, termtree::Subjects subjects) {
    std::lock_guard lock(app.mu_);
    app.subjects_ = std::move(subjects);
  }
  static std::string HostCard(App& app) {
    std::lock_guard lock(app.mu_);
    return app.workstationsHostLocked();
  }
  static void SetVMPlatform(App& app, std::string read, std::string enabled) {
    std::lock_guard lock(app.mu_);
    app.vmPlatformRead_ = std::move(read);
    app.vmPlatformEnabled_ = std::move(enabled);
    // The JSON is rebuilt after both fields are stored and before mu_ is released, so the fields
    // and the state change together.
    app.state_.VMPlatform = RawJSON{base::EncodeJSON(app.foldVMPlatformLocked())};
  }
  static void Quitting(App& app) {
    std::lock_guard lock(app.mu_);
    app.quitting_ = true;
  }

  static void RefreshLocalRuntime(App& app) { app.refreshLocalRuntime(); }
  static void RuntimeStatusLoop(App& app) { app.runtimeStatusLoop(); }
  static bool RefreshLocalProvider(App& app) { return app.refreshLocalProvider(); }
  static void WatchLocalProvider(App& app) { app.watchLocalProvider(); }
  // False when any of the runtime or Docker settings marks is held, and then nothing is changed.
  // After true, EndRuntimeVerb must clear the mark or later claims keep failing.
  static bool BeginRuntimeVerb(App& app) { return app.beginRuntimeVerb(); }
  static void EndRuntimeVerb(App& app) { app.endRuntimeVerb(); }
  static bool ClaimDockerConfig(App& app, const std::string& key) {
    return app.claimDockerConfig(key);
  }
  // An empty path means failure: the diagnostics are reset and an action error is set from r.
  // Otherwise the path is recorded with the notes read from r.Output.
  static void FinishDiagnostics(App& app, const std::string& path, const qm::Result& r) {
    app.finishDiagnostics(path, r);
  }
  static void RefreshWindowsServices(App& app) { app.refreshWindowsServices(); }
  static std::uint64_t BeginHCSRead(App& app) { return app.beginHCSRead(); }
  static bool ApplyHCSVerdict(App& app, std::uint64_t gen, hcsVerdict v) {
    return app.applyHCSVerdict(gen, std::move(v));
  }
  static bool StartWindowsServices(App& app) { return app.startWindowsServices(); }
  static base::Expected<> SetWorkstationsView(App& app, const std::function<void(State&)>& change) {
    return app.setWorkstationsViewPref(change);
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_RUNTIME_TEST_UTIL_H_
