// Test support for the Ports page in the App: a peer that reaches the
// App's binding record, and a fixture whose refresh read answers from a
// list the test sets (or fails, or waits at a gate), counting its reads.
//
//   BindingsFixture f;
//   f.Set({web});
//   BindingsTestPeer::Refresh(*f.app);
//   EXPECT_EQ(f.Page().Page.Rows.size(), 1u);
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_BINDINGS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_BINDINGS_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/fake_clock.h"
#include "testing/temp_home.h"

namespace qm::bridge {

class BindingsTestPeer {
 public:
  static void Refresh(App& app) { app.refreshBindings(); }
  static std::chrono::nanoseconds Interval(App& app) { return app.bindingsInterval(); }
  static bool SpawnLoop(App& app) {
    return app.spawn([&app] { app.bindingsLoop(); });
  }
  // Set before the loop starts, never after.
  static void UseRead(App& app, bindingsReader read) { app.binds_.read = std::move(read); }
  static void UseReread(App& app, bindingsReader read) { app.binds_.reread = std::move(read); }
  static void UseProbe(App& app, std::function<bool(std::int64_t)> free) {
    app.binds_.free = std::move(free);
  }
  static void UseSettle(App& app, std::chrono::nanoseconds settle) { app.binds_.settle = settle; }
  static void UseClock(App& app, const qmtest::FakeClock& clock) {
    auto after = clock.AfterFunc();
    app.binds_.timer = [after](std::chrono::nanoseconds d, std::function<void()> fire) {
      return after(d, std::move(fire));
    };
  }
  static void SetFleet(App& app, std::vector<qm::Workstation> ws) {
    std::lock_guard lock(app.mu_);
    app.fleetWS_ = std::move(ws);
    app.binds_.retired.push_back(app.foldBindingsLocked());
  }
  static void SetManagedSignIn(App& app, bool held) {
    std::lock_guard lock(app.mu_);
    if (held) {
      app.state_.ManagedSignIn.emplace();
    } else {
      app.state_.ManagedSignIn.reset();
    }
  }
  static std::map<std::string, std::vector<std::string>> Added(App& app) {
    std::lock_guard lock(app.mu_);
    return app.binds_.added;
  }
  static std::function<void(bool)> MarkAdded(App& app, const std::string& ws,
                                             const std::vector<std::string>& ids) {
    return app.markAdded(ws, ids);
  }
  static std::optional<std::map<std::int64_t, bool>> FreeKnown(App& app) {
    std::lock_guard lock(app.mu_);
    return app.binds_.freeKnown;
  }
  // The stored document, without the overlay.
  static Bindings Stored(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_.Bindings;
  }
  // The pushed document, with the overlay.
  static Bindings Pushed(App& app) {
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked().Bindings;
  }
  static bool Busy(App& app, const std::string& key) {
    std::lock_guard lock(app.mu_);
    return app.state_.Busy && app.state_.Busy->contains(key);
  }
  static std::size_t BusyCount(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_.Busy ? app.state_.Busy->size() : 0;
  }
};

// An App whose refresh read answers what Set gave it when the read began.
struct BindingsFixture {
  BindingsFixture() {
    Host h = rec.MakeHost();
    h.GOOS = "linux";
    h.Now = clock.NowFunc();
    app = New(std::move(h));
    BindingsTestPeer::UseRead(*app, [this](const base::Context&) {
      std::unique_lock lock(mu);
      const int n = ++reads;
      // The answer is taken when the read starts, as a real read's would be.
      auto answer = std::make_pair(list, result);
      changed.notify_all();
      changed.wait(lock, [&] { return held != n; });
      return answer;
    });
  }
  ~BindingsFixture() {
    Open();
    app->Close();
  }

  void Set(std::vector<bindings::Binding> l, qm::Result r = {}) {
    std::lock_guard lock(mu);
    list = std::move(l);
    result = std::move(r);
  }
  void Fail(const std::string& reason) {
    qm::Result r;
    r.ExitCode = 1;
    r.Stderr = reason;
    Set({}, std::move(r));
  }
  // Holds the n-th read (counting from 1) until Open.
  void Hold(int n) {
    std::lock_guard lock(mu);
    held = n;
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      held = 0;
    }
    changed.notify_all();
  }
  int Reads() {
    std::lock_guard lock(mu);
    return reads;
  }
  // Waits (bounded) until n reads have started.
  bool WaitReads(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= n; });
  }
  int Pushes() {
    int n = 0;
    for (const std::string& s : rec.Get(&HostRecorder::evals)) {
      if (s.starts_with("window.__qmPush(")) ++n;
    }
    return n;
  }
  Bindings Page() { return BindingsTestPeer::Pushed(*app); }
  std::string Send(std::string_view fn, std::string_view args = "[]") {
    return SendCall(*app, rec, fn, args);
  }

  qmtest::TempHome home;
  qmtest::FakeClock clock;
  HostRecorder rec;
  std::unique_ptr<App> app;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<bindings::Binding> list;
  qm::Result result;
  int held = 0;
  int reads = 0;
};

inline bindings::Binding NamedBinding(std::string name, std::string ws, std::string ns = "team") {
  bindings::Binding b;
  b.Namespace = std::move(ns);
  b.Name = std::move(name);
  b.MatchName = std::move(ws);
  b.Status.Read = true;
  b.object.APIVersion = "core.example.test/v1";
  b.object.Kind = "LocalBinding";
  b.object.Metadata.Name = b.Name;
  b.object.Metadata.Namespace = b.Namespace;
  b.object.Spec = {{"workstationSelector", {{"matchName", b.MatchName}}}};
  return b;
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_BINDINGS_TEST_UTIL_H_
