// The status read, the write gate and the daemon keep-alive against the
// fake daemon (its device status at <home>/api.sock) and the fake tool on
// PATH, with the App on a fake clock. Tests drive readStatus themselves,
// as the status loop would, and wait for the tasks it spawned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/errorlog/scope_name.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/errorlog/store.h"
#include "desktop/internal/bridge/route_decisions.h"
#include "testing/fake_clock.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {

class StatusTestPeer {
 public:
  static bool Skewed(App& a) {
    std::lock_guard lock(a.mu_);
    return a.daemonSkewed_;
  }
  static int DaemonBusy(App& a) {
    std::lock_guard lock(a.mu_);
    return a.daemonBusy_;
  }
  static State Copy(App& a) {
    std::lock_guard lock(a.mu_);
    return a.state_;
  }
  static errorlog::Store& Log(App& a) { return *a.errorLog_.store(); }
  static bool Spawn(App& a, std::function<void()> fn) { return a.spawn(std::move(fn)); }
  // Waits for every task spawned so far, and those they spawn.
  static void Settle(App& a) { a.tasks_.Wait(); }
};

namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::Match;
using qmtest::Reply;
using qmtest::Response;
using qmtest::Route;

const std::vector<std::string> kAuthStatus = {"auth", "status", "-o", "json"};
const std::vector<std::string> kVersion = {"version"};
const std::vector<std::string> kDaemonStart = {"daemon", "start"};
const std::vector<std::string> kDaemonRestart = {"daemon", "restart"};
const std::vector<std::string> kDaemonStop = {"daemon", "stop"};

// The daemon's device status at version; it tells the local fleet, so no
// fallback read is needed to judge the first run.
std::string deviceDoc(const std::string& version, const std::string& origins = "[]") {
  return R"({"daemon":{"pid":42,"version":")" + version +
         R"("},"dataDir":"/data","nodeUID":"node-1","origins":)" + origins +
         R"(,"placements":[],"localFleet":{"hasWorkstations":false,"unstampedRuntime":false}})";
}

// The tool's account status, its own version 1.5.0.
std::string toolDoc(bool running, const std::string& daemonVersion, const std::string& extra = "",
                    const std::string& origins = "[]") {
  return std::string(R"({"cliVersion":"1.5.0","dataDir":"/data","daemon":{"running":)") +
         (running ? "true" : "false") + R"(,"pid":7,"version":")" + daemonVersion +
         R"("},"nodeUID":"node-1","origins":)" + origins + extra + "}";
}

const std::string kDown = toolDoc(false, "");
const std::string kHealthy = toolDoc(true, "1.5.0");
const std::string kSkewed = toolDoc(true, "1.4.0");
const std::string kManagedDown = toolDoc(
    false, "",
    R"(,"managed":{"controlPlaneURL":"https://corp.example","org":"corp","signedIn":false})");

// A control plane the user is signed in to and that cannot be reached.
const std::string kUnreachableLab =
    R"([{"name":"Lab","url":"https://lab.example","subject":"user:alice","loggedIn":true,)"
    R"("reachable":false,"needsReauth":false}])";

struct HarnessOptions {
  // How the tool answers `daemon ...` and `version`.
  Reply daemonVerbs{};
  Reply version{.out = "qm 1.5.0\n"};
};

class StatusHarness {
 public:
  explicit StatusHarness(HarnessOptions o = {}) {
    tool.On(Match::Exact(kVersion), o.version);
    tool.On(Match::Prefix({"daemon"}), o.daemonVerbs);
    // Anything else (fleet and placement reads spawned by the App) fails
    // quickly rather than reading a status document as a list.
    tool.On(Match::Prefix({"workstation"}), {.err = "not here\n", .exit_code = 1});
  }

  App& app() { return *t.app; }

  // Serves the device status; each read gets the answer set last.
  void ServeDaemon() {
    auto started = FakeDaemon::Start({.socket_path = t.home.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon = std::move(*started);
    daemon->Handle(Route::Exact("GET", "/device/v1/status"), [this](const auto&) {
      std::lock_guard lock(mu);
      return answer;
    });
  }
  void DaemonAnswers(Response r) {
    std::lock_guard lock(mu);
    answer = std::move(r);
  }
  // The tool's account status (when the daemon is not reached).
  void ToolStatus(const std::string& doc, int exitCode = 0) {
    tool.Default({.out = doc, .exit_code = exitCode});
  }

  // One read as the status loop does it at offset from the start, and
  // every task it started.
  void ReadAt(std::chrono::seconds offset, bool loop = true) {
    clock.Set(start + offset);
    app().readStatus(loop);
    StatusTestPeer::Settle(app());
  }

  // Waits (bounded) until the tool has been run with args.
  bool WaitForRun(const std::vector<std::string>& args) const {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kTestWait);
    base::Defer end(cancel);
    for (std::size_t n = 1; Runs(args) == 0; ++n) {
      if (!tool.WaitForInvocations(ctx, n)) return false;
    }
    return true;
  }

  int Runs(const std::vector<std::string>& args) const {
    int n = 0;
    for (const auto& a : tool.InvocationArgs()) n += a == args ? 1 : 0;
    return n;
  }

  qmtest::FakeClock clock;
  const qmtest::FakeClock::TimePoint start = clock.Now();
  qmtest::FakeTool tool;
  qmtest::ScopedEnv path{"PATH",
                         tool.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : "")};
  std::mutex mu;
  Response answer = Response::Failing(qmtest::Failure::kCloseAfterRequest);
  std::unique_ptr<FakeDaemon> daemon;
  // Last, so the App closes before the fakes it uses go.
  TestApp t{[this](Host& h) { h.Now = clock.NowFunc(); }};
};

TEST(WriteGateTest, OpensAndClosesWithAppliedReadsOnly) {
  // A read the daemon does not answer falls to the tool.
  const Response toTool = Response::Failing(qmtest::Failure::kCloseAfterRequest);
  struct Step {
    Response daemon;
    std::string tool;
    int toolExit = 0;
    bool open;
    bool skewed;
    bool alive;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool versionFails = false;
  };
  const std::vector<Case> cases = {
      {"same version opens", {{Response::Json(200, deviceDoc("1.5.0")), "", 0, true, false, true}}},
      {"tool a patch release ahead closes and marks the skew",
       {{Response::Json(200, deviceDoc("1.5.0")), "", 0, true, false, true},
        {Response::Json(200, deviceDoc("1.4.9")), "", 0, false, true, true}}},
      {"daemon stopped closes",
       {{Response::Json(200, deviceDoc("1.5.0")), "", 0, true, false, true},
        {toTool, kDown, 0, false, false, false}}},
      {"failed and unreadable reads change nothing",
       {{Response::Json(200, deviceDoc("1.5.0")), "", 0, true, false, true},
        {Response::Status(500, "InternalError", "store is locked"), "", 0, true, false, true},
        {toTool, kDown, 1, true, false, true},
        {toTool, "not a status", 0, true, false, true},
        {toTool, kDown, 0, false, false, false},
        {Response::Status(500, "InternalError", "store is locked"), "", 0, false, false, false}}},
      {"no tool version keeps it closed",
       {{Response::Json(200, deviceDoc("1.5.0")), "", 0, false, false, true}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o;
    if (c.versionFails) o.version = {.err = "broken\n", .exit_code = 1};
    StatusHarness h(o);
    h.ServeDaemon();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      h.DaemonAnswers(s.daemon);
      h.ToolStatus(s.tool, s.toolExit);
      h.ReadAt(std::chrono::seconds(i));
      EXPECT_EQ(h.app().writeGate().Open(), s.open) << "step " << i;
      EXPECT_EQ(StatusTestPeer::Skewed(h.app()), s.skewed) << "step " << i;
      EXPECT_EQ(StatusTestPeer::Copy(h.app()).Daemon.Alive, s.alive) << "step " << i;
    }
  }
}

TEST(WriteGateTest, TheToolVersionIsAskedOncePerDaemonVersion) {
  StatusHarness h;
  h.ServeDaemon();
  h.DaemonAnswers(Response::Json(200, deviceDoc("1.5.0")));
  h.ReadAt(0s);
  h.ReadAt(30s);
  EXPECT_EQ(h.Runs(kVersion), 1);
  EXPECT_EQ(StatusTestPeer::Copy(h.app()).Version, "1.5.0");

  h.DaemonAnswers(Response::Json(200, deviceDoc("1.6.0")));
  h.ReadAt(60s);
  EXPECT_EQ(h.Runs(kVersion), 2);

  // A replaced tool is asked again even though the daemon did not move.
  h.app().forgetBundledVersion();
  h.ReadAt(90s);
  EXPECT_EQ(h.Runs(kVersion), 3);
}

TEST(WriteGateTest, AReadOvertakenByANewerOneAppliesNothing) {
  StatusHarness h;
  h.ServeDaemon();
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int requests = 0;
  h.daemon->Handle(Route::Exact("GET", "/device/v1/status"), [&](const auto&) {
    std::unique_lock lock(m);
    if (++requests == 1) {
      cv.notify_all();
      // The first read hangs until the second has applied, then reports
      // a skewed daemon that must not win.
      cv.wait_for(lock, kTestWait, [&] { return released; });
      return Response::Json(200, deviceDoc("1.4.0"));
    }
    return Response::Json(200, deviceDoc("1.5.0"));
  });

  std::thread older([&] { h.app().readStatus(true); });
  {
    // The daemon records a request before its handler runs: only the
    // handler holding the older read lets the newer one start, or the
    // newer read's request could be the one held.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, kTestWait, [&] { return requests == 1; }));
  }
  h.app().readStatus(true);
  EXPECT_TRUE(h.app().writeGate().Open());
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  older.join();
  StatusTestPeer::Settle(h.app());

  EXPECT_TRUE(h.app().writeGate().Open());
  EXPECT_FALSE(StatusTestPeer::Skewed(h.app()));
  EXPECT_EQ(StatusTestPeer::Copy(h.app()).Daemon.Version, "1.5.0");
}

TEST(WriteGateTest, AToolReplacedDuringAReadClosesTheGateUntilTheNextRead) {
  StatusHarness h;
  h.ServeDaemon();
  h.DaemonAnswers(Response::Json(200, deviceDoc("1.5.0")));
  h.ReadAt(0s);
  ASSERT_TRUE(h.app().writeGate().Open());

  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  h.daemon->Handle(Route::Exact("GET", "/device/v1/status"), [&](const auto&) {
    std::unique_lock lock(m);
    cv.wait_for(lock, kTestWait, [&] { return released; });
    return Response::Json(200, deviceDoc("1.5.0"));
  });
  const std::size_t before = h.daemon->RequestCount();
  std::thread reading([&] { h.app().readStatus(true); });
  ASSERT_TRUE(h.daemon->WaitForRequests(before + 1, 5000ms).has_value());
  // The in-app update replaced the tool while the read was under way: what
  // the read learns of the version may be the old tool's.
  h.app().forgetBundledVersion();
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  reading.join();
  StatusTestPeer::Settle(h.app());
  EXPECT_FALSE(h.app().writeGate().Open());

  h.ReadAt(30s);
  EXPECT_TRUE(h.app().writeGate().Open());
}

TEST(StatusReadTest, TheFirstReadReleasesItsWaitersEvenWhenItFails) {
  StatusHarness h;
  h.ToolStatus("", 1);
  EXPECT_FALSE(h.app().statusReadSignal().Done());
  h.ReadAt(0s);
  EXPECT_TRUE(h.app().statusReadSignal().Done());
  EXPECT_FALSE(h.app().writeGate().Open());
}

TEST(StatusReadTest, OriginsAndAccountFollowTheReadUnlessTheToolCouldNotListThem) {
  StatusHarness h;
  const std::string signedIn =
      R"([{"name":"prod","url":"https://prod.example:8443","user":"alice","subject":"user:alice",)"
      R"("loggedIn":true,"reachable":true,"needsReauth":true}])";
  h.ToolStatus(toolDoc(true, "1.5.0", "", signedIn));
  h.ReadAt(0s);
  State s = StatusTestPeer::Copy(h.app());
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_FALSE(s.CanAddOrigin);
  EXPECT_EQ(s.Account,
            (Account{.Name = "alice", .Detail = "prod.example:8443", .SignOut = "prod"}));
  ASSERT_EQ(s.Origins.size(), 1u);
  EXPECT_EQ(s.Reauth.size(), 1u);

  // The tool could not read the control planes: what was known stays.
  h.ToolStatus(toolDoc(true, "1.5.0", R"(,"originsUnavailable":"keychain locked")"));
  h.ReadAt(30s);
  s = StatusTestPeer::Copy(h.app());
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.Origins.size(), 1u);

  h.ToolStatus(toolDoc(true, "1.5.0"));
  h.ReadAt(60s);
  s = StatusTestPeer::Copy(h.app());
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_TRUE(s.CanAddOrigin);
  EXPECT_EQ(s.Account, (Account{.Name = "Not signed in", .SignIn = true}));
}

// A failed read keeps what is known of the daemon, gate and keep-alive
// included, but the card stops presenting it as current until a read
// applies again; a failure overtaken by a newer applied read says nothing.
TEST(StatusReadTest, TheDaemonCardSaysWhenTheStatusCannotBeRead) {
  const Response toTool = Response::Failing(qmtest::Failure::kCloseAfterRequest);
  const Response refused = Response::Status(500, "InternalError", "store is locked");
  struct Step {
    Response daemon;
    std::string tool;
    int toolExit;
    std::string card;
  };
  const std::string running =
      "{\"label\":\"Running\",\"class\":\"running\",\"sentence\":\"pid 42 \u00b7 1.5.0\"}";
  const std::string lastRunning =
      "{\"label\":\"Unknown\",\"class\":\"warn\",\"sentence\":\"Quarrymint couldn't read the "
      "daemon's status; it last reported pid 42 \u00b7 1.5.0.\"}";
  const std::string down =
      R"({"label":"Not running","class":"warn","sentence":"Quarrymint needs the daemon running to reconcile and manage your workstations."})";
  const std::string lastDown =
      R"({"label":"Unknown","class":"warn","sentence":"Quarrymint couldn't read the daemon's status."})";
  const std::vector<Step> steps = {
      {Response::Json(200, deviceDoc("1.5.0")), "", 0, running},
      {refused, "", 0, lastRunning},
      {toTool, kDown, 1, lastRunning},
      {toTool, "not a status", 0, lastRunning},
      {toTool, kDown, 0, down},
      {toTool, "", 1, lastDown},
      {Response::Json(200, deviceDoc("1.5.0")), "", 0, running},
  };
  StatusHarness h;
  h.ServeDaemon();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    h.DaemonAnswers(steps[i].daemon);
    h.ToolStatus(steps[i].tool, steps[i].toolExit);
    h.ReadAt(std::chrono::seconds(30 * i));
    const State s = withRouteDecisions(StatusTestPeer::Copy(h.app()));
    EXPECT_EQ(s.DaemonCard.Text, steps[i].card) << "step " << i;
  }
  // Through all of it, the gate followed the applied reads alone.
  EXPECT_TRUE(h.app().writeGate().Open());

  // A failed read that began before a read which then applied is older
  // news: the card stays as the applied read left it.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int requests = 0;
  h.daemon->Handle(Route::Exact("GET", "/device/v1/status"), [&](const auto&) {
    std::unique_lock lock(m);
    if (++requests == 1) {
      cv.notify_all();
      cv.wait_for(lock, kTestWait, [&] { return released; });
      return refused;
    }
    return Response::Json(200, deviceDoc("1.5.0"));
  });
  std::jthread older([&] { h.app().readStatus(true); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kTestWait, [&] { return requests >= 1; }));
  }
  h.app().readStatus(true);
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  older.join();
  StatusTestPeer::Settle(h.app());
  EXPECT_EQ(withRouteDecisions(StatusTestPeer::Copy(h.app())).DaemonCard.Text, running);
}

TEST(KeepAliveTest, StartsAndRestartsOnlyAfterTheGrace) {
  struct Step {
    std::chrono::seconds at;
    std::string doc;
    int starts;
    int restarts;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"down: once per grace",
       {{0s, kDown, 0, 0},
        {30s, kDown, 0, 0},
        {59s, kDown, 0, 0},
        {60s, kDown, 1, 0},
        {90s, kDown, 1, 0},
        {120s, kDown, 2, 0}}},
      {"skewed: one restart",
       {{0s, kSkewed, 0, 0}, {30s, kSkewed, 0, 0}, {60s, kSkewed, 0, 1}, {61s, kHealthy, 0, 1}}},
      {"down then skewed starts the other clock",
       {{0s, kDown, 0, 0}, {50s, kSkewed, 0, 0}, {100s, kSkewed, 0, 0}, {110s, kSkewed, 0, 1}}},
      {"a healthy read ends the episode",
       {{0s, kDown, 0, 0},
        {30s, kHealthy, 0, 0},
        {60s, kDown, 0, 0},
        {90s, kDown, 0, 0},
        {120s, kDown, 1, 0}}},
      {"a managed computer waiting for its sign-in holds, and its sign-in starts the daemon",
       {{0s, kManagedDown, 0, 0},
        {60s, kManagedDown, 0, 0},
        {120s, kManagedDown, 0, 0},
        {150s, kDown, 1, 0},
        {180s, kDown, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusHarness h;
    for (const Step& s : c.steps) {
      h.ToolStatus(s.doc);
      h.ReadAt(s.at);
      EXPECT_EQ(h.Runs(kDaemonStart), s.starts) << "at " << s.at.count() << "s";
      EXPECT_EQ(h.Runs(kDaemonRestart), s.restarts) << "at " << s.at.count() << "s";
    }
    EXPECT_EQ(StatusTestPeer::DaemonBusy(h.app()), 0);
  }
}

TEST(KeepAliveTest, StartAtLaunchRunsOnceWhateverTheStatus) {
  StatusHarness h;
  h.ToolStatus(kHealthy);
  h.app().Start();
  h.app().Start();
  // The status loop's first read and the start run side by side; both end
  // well before the loop's next turn.
  ASSERT_TRUE(h.WaitForRun(kDaemonStart));
  h.app().statusReadSignal().WaitDone();
  h.app().Close();
  EXPECT_EQ(h.Runs(kDaemonStart), 1);
}

TEST(KeepAliveTest, TheUsersStopHoldsUntilTheUserStartsItAgain) {
  StatusHarness h;
  h.ToolStatus(kDown);
  h.app().Handle(R"({"id":1,"fn":"stopDaemon","args":[]})");
  StatusTestPeer::Settle(h.app());
  EXPECT_EQ(h.Runs(kDaemonStop), 1);

  h.app().ensureDaemon();  // as at launch
  for (auto at : {0s, 60s, 120s, 180s}) h.ReadAt(at);
  EXPECT_EQ(h.Runs(kDaemonStart), 0);

  h.app().Handle(R"({"id":2,"fn":"startDaemon","args":[]})");
  StatusTestPeer::Settle(h.app());
  EXPECT_EQ(h.Runs(kDaemonStart), 1);
  // The daemon stays down: the keep-alive is back in charge.
  for (auto at : {200s, 230s, 260s}) h.ReadAt(at);
  EXPECT_EQ(h.Runs(kDaemonStart), 2);
  const State s = StatusTestPeer::Copy(h.app());
  EXPECT_TRUE(!s.Busy || !s.Busy->contains("daemon"));
}

TEST(KeepAliveTest, APageVerbDoesNotEndTheMarkOfAKeepAliveStartStillRunning) {
  // The keep-alive's `daemon start` runs until the test opens its gate; the
  // page's verb is quick.
  qmtest::TempDir gates;
  const std::string gate = gates.Join("start-gate");
  StatusHarness h(
      {.daemonVerbs = {
           .exec = {"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done", "sh", gate}}});
  h.ToolStatus(kDown);
  ASSERT_TRUE(StatusTestPeer::Spawn(h.app(), [&] { h.app().ensureDaemon(); }));
  ASSERT_TRUE(h.WaitForRun(kDaemonStart));

  h.app().daemonVerb(
      false, [] { return qm::Result{}; }, "Couldn't restart the daemon");
  EXPECT_EQ(StatusTestPeer::DaemonBusy(h.app()), 1);
  // With the start still running, another start is refused.
  h.app().ensureDaemon();
  EXPECT_EQ(h.Runs(kDaemonStart), 1);

  std::ofstream(gate) << "go";
  StatusTestPeer::Settle(h.app());
  EXPECT_EQ(StatusTestPeer::DaemonBusy(h.app()), 0);
  const State s = StatusTestPeer::Copy(h.app());
  EXPECT_TRUE(!s.Busy || !s.Busy->contains("daemon"));
}

TEST(ErrorLogWiringTest, FailedStartsReachTheLogAtTheThirdAndARunningDaemonEndsTheRun) {
  qmtest::LogCapture capture;
  StatusHarness h({.daemonVerbs = {.err = "permission denied\n", .exit_code = 1}});
  h.ToolStatus(kDown);
  const std::string self(errorlog::SelfScope);
  for (int i = 1; i <= 3; ++i) {
    h.app().ensureDaemon();
    EXPECT_EQ(StatusTestPeer::Log(h.app()).Read({&self, 1}).Entries.size(), i < 3 ? 0u : 1u)
        << "after failure " << i;
  }
  const auto read = StatusTestPeer::Log(h.app()).Read({&self, 1});
  ASSERT_EQ(read.Entries.size(), 1u);
  EXPECT_EQ(read.Entries[0].Entry.Source, errorlog::sourceDaemonStart);
  EXPECT_EQ(read.Entries[0].Entry.Title, errorlog::sourceTitle(errorlog::sourceDaemonStart));
  EXPECT_EQ(read.Entries[0].Entry.Detail, "permission denied");
  EXPECT_TRUE(capture.Contains("daemon keep-alive: start failed: permission denied"));
  // The entry reached the file with the pushes after each start.
  std::ifstream file(h.t.home.Join("desktop-errors.json"));
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("desktop.daemonStart"), std::string::npos);

  // A running daemon ends the run: two more failures make no new count.
  h.ToolStatus(kHealthy);
  h.ReadAt(0s);
  h.ToolStatus(kDown);
  h.app().ensureDaemon();
  h.app().ensureDaemon();
  EXPECT_EQ(StatusTestPeer::Log(h.app()).Read({&self, 1}).Entries[0].Entry.Count, 3);
}

TEST(ErrorLogWiringTest, UnreachableControlPlanesCountOnlyOnTheLoopsReads) {
  StatusHarness h;
  h.ToolStatus(toolDoc(true, "1.5.0", "", kUnreachableLab));
  h.ReadAt(0s);
  h.ReadAt(10s, /*loop=*/false);
  h.ReadAt(30s);
  const std::string lab = errorlog::ScopeName("Lab", "user:alice");
  EXPECT_TRUE(StatusTestPeer::Log(h.app()).Read({&lab, 1}).Entries.empty());
  h.ReadAt(60s);
  ASSERT_EQ(StatusTestPeer::Log(h.app()).Read({&lab, 1}).Entries.size(), 1u);

  // The Errors page sees it under the control plane's name, and clears it.
  h.app().Handle(R"({"id":1,"fn":"readErrors","args":[]})");
  StatusTestPeer::Settle(h.app());
  std::string answer;
  for (const auto& s : h.t.host.Scripts()) {
    if (s.starts_with("window.__qmResolve(1,")) answer = s;
  }
  EXPECT_NE(answer.find("Lab: Couldn"), std::string::npos) << answer;

  h.app().Handle(R"({"id":2,"fn":"clearErrors","args":[]})");
  StatusTestPeer::Settle(h.app());
  EXPECT_TRUE(StatusTestPeer::Log(h.app()).Read({&lab, 1}).Entries.empty());
}

TEST(ErrorLogWiringTest, AFailedWriteIsTriedAgainAtTheNextPushAndAtClose) {
  StatusHarness h({.daemonVerbs = {.err = "nope\n", .exit_code = 1}});
  h.ToolStatus(kDown);
  // The file's place is taken by a folder: every write fails.
  const std::string path = h.t.home.Join("desktop-errors.json");
  std::filesystem::create_directory(path);
  for (int i = 0; i < 3; ++i) h.app().ensureDaemon();
  std::filesystem::remove(path);

  // Nothing changed since, yet the next push writes the entry.
  h.clock.Advance(errorlog::flushRetryInterval);
  h.app().push();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  // The last failure, counted after the last push, is written by Close.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  h.app().ensureDaemon();  // its push fails again
  std::filesystem::remove(path);
  h.app().Close();
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("\"count\":4"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm::bridge
