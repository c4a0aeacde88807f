// Test support for the URL-open tests: an App on a recording host and a fake
// clock, with the fake tool on PATH answering the URL reads from files the
// test rewrites, and a peer that reaches the App's URL-open Service.
//
//   URLOpensFixture f;
//   f.SetPending(R"([{"id":"r1","workstation":"team/a","url":"https://x"}])");
//   URLOpensTestPeer::SetDaemonUp(*f.app, true);
//   URLOpensTestPeer::Refresh(*f.app);
//   EXPECT_EQ(f.Page().Queue.size(), 1u);
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URL_OPENS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URL_OPENS_TEST_UTIL_H_

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "testing/fake_clock.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {

class URLOpensTestPeer {
 public:
  static void Refresh(App& app) { app.urlOpens_->refreshURLOpens(); }
  static void RefreshRules(App& app) { app.urlOpens_->refreshURLRuleSets(); }
  static std::chrono::nanoseconds Interval(App& app) { return app.urlOpens_->urlOpensInterval(); }
  // As the status read does when it sees the daemon start or stop.
  static void SetDaemonUp(App& app, bool up) {
    std::lock_guard lock(app.mu_);
    app.noteDaemonVerdictLocked(up);
  }
  // The refresh task's timer on a fake clock. REQUIRES: before SpawnLoop.
  static void UseClock(App& app, const qmtest::FakeClock& clock) {
    auto after = clock.AfterFunc();
    app.urlOpens_->timer_ = [after](std::chrono::nanoseconds d, std::function<void()> fire) {
      return after(d, std::move(fire));
    };
  }
  static std::size_t WakesWaiting(App& app) { return app.urlOpens_->wake_->Size(); }
  static void Wake(App& app) { app.urlOpens_->wakeURLOpens(); }
  static bool SpawnLoop(App& app) {
    return app.spawn([&app] { app.urlOpens_->urlOpensLoop(); });
  }
  static bool ForceHistory(App& app) {
    std::lock_guard lock(app.mu_);
    return app.urlOpens_->forceHistory_;
  }
  // The page's document: the stored keys with the derived ones.
  static URLOpens Page(App& app) {
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked().URLOpens;
  }
  static State Whole(App& app) {
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked();
  }
  static bool Busy(App& app, const std::string& key) {
    std::lock_guard lock(app.mu_);
    return app.state_.Busy && app.state_.Busy->contains(key);
  }
};

// The documents the fake tool prints, kept in files so that a test changes
// the next answer by rewriting one.
struct URLOpensFixture {
  URLOpensFixture() {
    for (const char* f : {"pending.json", "history.json", "rules.json"}) Write(f, "[]");
    auto cat = [&](const char* file) {
      // Waits while a gate file of the same name exists, so a test can hold a
      // read in flight.
      const std::string path = docs.Join(file);
      return qmtest::Reply{.exec = {"/bin/sh", "-c",
                                    "while [ -e \"$1.hold\" ]; do sleep 0.01; done; cat \"$1\"",
                                    "sh", path}};
    };
    tool.On(qmtest::Match::Exact({"urlopenrules", "history", "--pending", "-o", "json"}),
            cat("pending.json"));
    tool.On(qmtest::Match::Exact({"urlopenrules", "history", "-o", "json"}), cat("history.json"));
    tool.On(qmtest::Match::Exact({"get", "urlopenrules", "-o", "json"}), cat("rules.json"));
    Host h = rec.MakeHost();
    h.Now = clock.NowFunc();
    app = New(std::move(h));
  }
  ~URLOpensFixture() { app->Close(); }

  void Write(const std::string& file, const std::string& text) {
    std::ofstream(docs.Join(file + ".new"), std::ios::trunc) << text;
    std::filesystem::rename(docs.Join(file + ".new"), docs.Join(file));
  }
  void SetPending(const std::string& text) { Write("pending.json", text); }
  void SetHistory(const std::string& text) { Write("history.json", text); }
  void SetRules(const std::string& text) { Write("rules.json", text); }
  // Holds reads of file until Release.
  void Hold(const std::string& file) { Write(file + ".hold", ""); }
  void Release(const std::string& file) { std::filesystem::remove(docs.Join(file + ".hold")); }

  // A tool answer that waits while docs/<gate>.hold exists, then exits with
  // code (saying err on failure).
  qmtest::Reply HeldReply(const std::string& gate, int code = 0, const std::string& err = "") {
    return qmtest::Reply{.exec = {"/bin/sh", "-c",
                                  "while [ -e \"$1.hold\" ]; do sleep 0.01; done; "
                                  "[ \"$2\" = 0 ] || { printf '%s\\n' \"$3\" >&2; exit \"$2\"; }",
                                  "sh", docs.Join(gate), std::to_string(code), err}};
  }

  // The URL reads run so far, by their documents.
  int Reads(const std::vector<std::string>& argv) {
    int n = 0;
    for (const auto& a : tool.InvocationArgs()) n += a == argv ? 1 : 0;
    return n;
  }
  URLOpens Page() { return URLOpensTestPeer::Page(*app); }
  std::string Send(std::string_view fn, std::string_view args = "[]") {
    return SendCall(*app, rec, fn, args);
  }

  qmtest::TempHome home;
  qmtest::TempDir docs{"qm-urls-"};
  qmtest::FakeTool tool;
  qmtest::ScopedEnv path{"PATH", tool.PathPrepended(std::getenv("PATH"))};
  qmtest::FakeClock clock;
  HostRecorder rec;
  std::unique_ptr<App> app;
};

inline const std::vector<std::string> kPendingRead = {"urlopenrules", "history", "--pending", "-o",
                                                      "json"};
inline const std::vector<std::string> kHistoryRead = {"urlopenrules", "history", "-o", "json"};
inline const std::vector<std::string> kRulesRead = {"get", "urlopenrules", "-o", "json"};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URL_OPENS_TEST_UTIL_H_
