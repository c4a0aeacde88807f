// A test App on a recording Host: Eval, Attention and Quit are recorded, and
// tests wait for what they expect with a bounded wait, never a sleep.
//
//   TestApp t;                                  // a fresh home, a fresh App
//   t.app->Handle(R"({"id":1,"fn":"getState"})");
//   std::vector<std::string> scripts = t.host.WaitScripts(1);
//   AppTestPeer::Edit(*t.app, [](State& s) { s.LoggedIn = true; });
#ifndef DESKTOP_INTERNAL_BRIDGE_APP_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_APP_TEST_UTIL_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "testing/temp_home.h"

namespace qm::bridge {

// How long a test waits for something that should happen at once.
inline constexpr std::chrono::seconds kTestWait{5};

class RecordingHost {
 public:
  // A Host whose functions record into this object.
  // REQUIRES: this object outlives the App built on the Host.
  Host Make() {
    Host h;
    h.Eval = [this](std::string script) { add(&scripts_, std::move(script)); };
    h.Show = [] {};
    h.Hide = [] {};
    h.Quit = [this] { add(&quits_, true); };
    h.Attention = [this](bool on) { add(&badges_, on); };
    return h;
  }

  // Waits (bounded) until at least n scripts arrived; gives all of them.
  std::vector<std::string> WaitScripts(std::size_t n) { return waitFor(scripts_, n); }
  std::vector<std::string> Scripts() { return copy(scripts_); }
  // Waits (bounded) until the script want arrived; false if it never did.
  bool WaitScript(const std::string& want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTestWait, [&] {
      return std::find(scripts_.begin(), scripts_.end(), want) != scripts_.end();
    });
  }
  std::vector<bool> WaitQuits(std::size_t n) { return waitFor(quits_, n); }
  std::vector<bool> Quits() { return copy(quits_); }
  std::vector<bool> Badges() { return copy(badges_); }

 private:
  template <class T>
  void add(std::vector<T>* to, T v) {
    {
      std::lock_guard lock(mu_);
      to->push_back(std::move(v));
    }
    cv_.notify_all();
  }
  template <class T>
  std::vector<T> waitFor(const std::vector<T>& from, std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kTestWait, [&] { return from.size() >= n; });
    return from;
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& from) {
    std::lock_guard lock(mu_);
    return from;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> scripts_;
  std::vector<bool> quits_;
  std::vector<bool> badges_;
};

class AppTestPeer {
 public:
  // Changes the App's state under its lock, as a writer does.
  static void Edit(App& app, const std::function<void(State&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.state_);
  }
  static void SetTerms(App& app, TermsState terms) {
    std::lock_guard lock(app.mu_);
    app.terms_ = terms;
  }
  static void SetLoginCancel(App& app, base::CancelFunc cancel) {
    std::lock_guard lock(app.mu_);
    app.loginCxl_ = std::move(cancel);
  }
  static bool Stopped(const App& app) { return app.stop_.Done(); }
  // One status read, as the page call "refresh" starts it.
  static void ReadStatus(App& app) { app.refreshStatus(); }
  // What push does under the lock: the copy with its derived keys.
  static State CopyUnderLock(App& app) {
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked();
  }
  // The whole document written in one go, as it was before the rows'
  // written texts were kept, with the given delivery number.
  static base::Expected<std::string> WriteWhole(App& app, std::uint64_t delivery) {
    State copy;
    {
      std::lock_guard lock(app.mu_);
      copy = app.stateCopyLocked();
    }
    copy.Delivery = delivery;
    return App::writeState(copy);
  }
  // Only what push does under the lock: the drawn terminal tree rows are
  // handed out to be written after it, and only the workstation rows that
  // changed since the last push are copied.
  static State CopyUnderLockAsPushed(App& app, std::vector<terminaltree::Row>& drawnTree) {
    App::rowsToWrite rows;
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked(&drawnTree, &rows);
  }
};

// A fresh home folder (so that preference files are the defaults) and an
// App on a recording host. adjust may change the Host before New.
struct TestApp {
  explicit TestApp(const std::function<void(Host&)>& adjust = {}) {
    Host h = host.Make();
    if (adjust) adjust(h);
    app = New(std::move(h));
  }

  qmtest::TempHome home;
  RecordingHost host;
  std::unique_ptr<App> app;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_APP_TEST_UTIL_H_
