#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/phase_labels.h"
#include "desktop/internal/bridge/tool_catalog.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SpawnTest, RefusedByItsCheckOrOnceClosed) {
  TestApp t;
  std::atomic<int> ran = 0;
  EXPECT_FALSE(t.app->spawn([&] { ++ran; }, [] { return false; }));
  EXPECT_TRUE(t.app->spawn([&] { ++ran; }, [] { return true; }));
  EXPECT_TRUE(t.app->spawn([&] { ++ran; }));
  t.app->Close();
  // Close waited for both started tasks.
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(t.app->spawn([&] { ++ran; }));
  EXPECT_EQ(ran.load(), 2);
}

TEST(SpawnTest, RefusedActionIsLogged) {
  qmtest::LogCapture log;
  TestApp t;
  t.app->Close();
  t.app->spawnAction("startWorkstation", [] {});
  EXPECT_THAT(log.Lines(),
              ElementsAre("bridge startWorkstation: work dropped, the app is shutting down"));
}

TEST(CloseTest, WaitsForTasksCancelsContextAndRunsOnce) {
  int cancels = 0;
  int choosersCancelled = 0;
  TestApp t([&](Host& h) { h.CancelChoosers = [&] { ++choosersCancelled; }; });
  AppTestPeer::SetLoginCancel(*t.app, [&] { ++cancels; });
  std::atomic<bool> sawCancel = false;
  // A task that ends only when the App's context does.
  ASSERT_TRUE(t.app->spawn([&] {
    t.app->context().WaitDone();
    sawCancel = true;
  }));
  t.app->Close();
  EXPECT_TRUE(sawCancel.load());
  t.app->Close();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(choosersCancelled, 1);
}

TEST(CloseTest, SecondCloseReturnsWhileTheFirstStillWaits) {
  TestApp t;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(t.app->spawn([&, released] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  auto first = std::async(std::launch::async, [&] { t.app->Close(); });
  // Once stopped is set, Close returns at once.
  while (t.app->spawn([] {})) {
  }
  t.app->Close();
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  first.get();
}

TEST(QuitTest, TwiceQuitsOnce) {
  TestApp t;
  t.app->quit();
  t.app->quit();
  EXPECT_EQ(t.host.WaitQuits(1).size(), 1u);
  t.app.reset();  // joins the quit task
  EXPECT_EQ(t.host.Quits().size(), 1u);
}

TEST(StartTest, LoopsAndAnnouncementsStartOnce) {
  struct Case {
    std::string name;
    std::function<void(Host&)> host;
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {"sessions and terminals",
       [](Host& h) {
         h.SessionsEnabled = true;
         h.TerminalsEnabled = true;
       },
       {"window.__qmEnableSessions()", "window.__qmEnableTerminals()"}},
      {"terminals follow flags",
       [](Host& h) {
         h.SessionsEnabled = true;
         h.TerminalsEnabled = true;
         h.FollowRouteFlags = true;
       },
       {"window.__qmEnableSessions()"}},
      {"nothing enabled", [](Host&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t(c.host);
    t.app->Start();
    t.app->Start();  // a page reload
    t.app->Close();
    // The loops push state of their own; only the announcements count here.
    std::vector<std::string> announced;
    for (const std::string& s : t.host.Scripts()) {
      if (s.starts_with("window.__qmEnable")) announced.push_back(s);
    }
    EXPECT_EQ(announced, c.scripts);
  }
}

TEST(LoopTest, TicksUntilStop) {
  TestApp t;
  std::atomic<int> ticks = 0;
  std::promise<void> third;
  ASSERT_TRUE(t.app->spawn([&] {
    t.app->loop(
        [&] {
          if (++ticks == 3) third.set_value();
        },
        [] { return std::chrono::milliseconds(1); });
  }));
  third.get_future().wait();
  t.app->Close();  // returns only once the loop has returned
  const int atClose = ticks.load();
  EXPECT_GE(atClose, 3);
}

TEST(LoopTest, LongPeriodEndsAtStop) {
  TestApp t;
  std::promise<void> ticked;
  ASSERT_TRUE(t.app->spawn(
      [&] { t.app->loop([&] { ticked.set_value(); }, [] { return std::chrono::hours(1); }); }));
  ticked.get_future().wait();
  t.app->Close();  // would hang for an hour if the wait ignored stop
  SUCCEED();
}

TEST(HostDefaultsTest, MinimalHostBuildsAndAnswers) {
  qmtest::TempHome home;
  RecordingHost recorder;
  Host h;
  Host full = recorder.Make();
  h.Eval = full.Eval;
  h.Show = full.Show;
  h.Hide = full.Hide;
  h.Quit = full.Quit;
  auto app = New(h);
  EXPECT_EQ(app->loginItem(), -1);
  const auto before = Clock::now();
  EXPECT_GE(app->now(), before);
  EXPECT_FALSE(app->writeGate().Open());
  EXPECT_FALSE(app->managedSignInHeld());
  auto doc = app->snapshot();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->find(R"("fileChooser")"), std::string::npos);
  EXPECT_NE(doc->find(R"("hasThirdPartyNotices":false)"), std::string::npos);
}

TEST(HostDefaultsTest, HostFunctionsWin) {
  std::vector<std::string> opened;
  TestApp t([&](Host& h) {
    h.OpenURL = [&](const std::string& u) -> base::Expected<> {
      opened.push_back("url " + u);
      return {};
    };
    h.OpenPath = [&](const std::string& p) -> base::Expected<> {
      opened.push_back("path " + p);
      return {};
    };
    h.LoginItemStatus = [] { return 1; };
    h.Now = [] { return Clock::time_point(std::chrono::seconds(42)); };
  });
  ASSERT_TRUE(t.app->openURL("https://example.com"));
  ASSERT_TRUE(t.app->openPath("/tmp/x"));
  EXPECT_THAT(opened, ElementsAre("url https://example.com", "path /tmp/x"));
  EXPECT_EQ(t.app->loginItem(), 1);
  EXPECT_EQ(t.app->now(), Clock::time_point(std::chrono::seconds(42)));
}

TEST(ToolCatalogTest, SkipsToolsOfOtherPlatforms) {
  auto keys = [](const std::vector<Tool>& tools) {
    std::vector<std::string> out;
    for (const Tool& t : tools) out.push_back(t.Key);
    return out;
  };
  EXPECT_THAT(keys(toolCatalog("darwin")),
              ElementsAre("docker", "kubectl", "kind", "helm", "limactl"));
  EXPECT_THAT(keys(toolCatalog("windows")), ElementsAre("docker", "kubectl", "kind", "helm"));
  std::vector<Tool> darwin = toolCatalog("darwin");
  EXPECT_TRUE(darwin.back().AppOnly);
  EXPECT_FALSE(darwin.front().AppOnly);
}

TEST(PhaseLabelsTest, KnownAndUnknownPhases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"listening", "Connecting to the session's terminal server."},
      {"connected", ""},
      {"expired", "The page did not connect before the pane's ticket expired."},
      {"ended", ""},
      {"", ""},
  };
  for (const auto& [phase, label] : cases) EXPECT_EQ(terminalPhaseLabel(phase), label) << phase;
}

}  // namespace
}  // namespace qm::bridge
