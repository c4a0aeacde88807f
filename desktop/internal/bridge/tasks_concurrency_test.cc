#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/internal/bridge/app_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"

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

TEST(CloseTest, PageCallsFromSeveralThreadsRaceClose) {
  // Page calls keep arriving from several threads while Close runs: each is
  // answered once or dropped, none is answered after Close has returned, and
  // Close returns.
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 40;
  const std::vector<std::string> calls = {
      R"({{"id":{},"fn":"getState"}})",
      R"({{"id":{},"fn":"showWindow"}})",
      R"({{"id":{},"fn":"hideWindow"}})",
      R"({{"id":{},"fn":"setAutoStart","args":[true]}})",
      R"({{"id":{},"fn":"refresh"}})",
      R"({{"id":{},"fn":"readErrors"}})",
      R"({{"id":{},"fn":"markErrorsSeen"}})",
      R"({{"id":{},"fn":"clearActionError"}})",
      R"({{"id":{},"fn":"noSuchCall"}})",
  };
  TestApp t([](Host& h) {
    h.SetLoginItem = [](bool) { return true; };
    h.LoginItemStatus = [] { return 1; };
  });
  t.app->Start();

  std::mutex mu;
  std::map<int, int> answers;  // call id -> answers
  bool closeReturned = false;
  int answeredAfterClose = 0;
  std::atomic<int> sent = 0;
  std::latch go(kCallers + 1);
  std::vector<std::jthread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      go.arrive_and_wait();
      for (int n = 0; n < kCallsEach; ++n) {
        const int id = c * kCallsEach + n + 1;
        const std::string& form = calls[static_cast<std::size_t>(id) % calls.size()];
        t.app->HandleWithReply(fmt::format(fmt::runtime(form), id), [&, id](std::string) {
          std::lock_guard lock(mu);
          if (closeReturned) ++answeredAfterClose;
          ++answers[id];
        });
        ++sent;
      }
    });
  }
  go.arrive_and_wait();
  while (sent.load() < kCallers) std::this_thread::yield();  // some calls are in
  t.app->Close();
  {
    std::lock_guard lock(mu);
    closeReturned = true;
  }
  callers.clear();  // the rest of the calls arrive after Close and are dropped

  std::lock_guard lock(mu);
  EXPECT_EQ(answeredAfterClose, 0);
  EXPECT_FALSE(answers.empty());
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "call " << id;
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
  // The route-flag loop starts after the first status read, and announces
  // the terminals route itself once its flags show it. Each case fixes which
  // comes first, Close or that announcement.
  enum class FlagRead { kNone, kHeldPastClose, kBeforeClose };
  struct Case {
    std::string name;
    std::function<void(Host&)> host;
    FlagRead flags;
    std::vector<std::string> scripts;
  };
  const std::string sessions = "window.__qmEnableSessions()";
  const std::string terminals = "window.__qmEnableTerminals()";
  const auto following = [](Host& h) {
    h.SessionsEnabled = true;
    h.TerminalsEnabled = true;
    h.FollowRouteFlags = true;
  };
  const std::vector<Case> cases = {
      {"sessions and terminals",
       [](Host& h) {
         h.SessionsEnabled = true;
         h.TerminalsEnabled = true;
       },
       FlagRead::kNone,
       {sessions, terminals}},
      {"terminals follow flags, closed before they are read", following,
       FlagRead::kHeldPastClose, {sessions}},
      {"terminals follow flags, read before close", following, FlagRead::kBeforeClose,
       {sessions, terminals}},
      {"nothing enabled", [](Host&) {}, FlagRead::kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A status read that never answers holds the route-flag loop until
    // Close ends the read; without the tool the read fails at once.
    qmtest::FakeTool tool;
    tool.Default({.delay = std::chrono::hours(1)});
    std::optional<qmtest::ScopedEnv> path;
    if (c.flags == FlagRead::kHeldPastClose) {
      path.emplace("PATH", tool.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : ""));
    }
    TestApp t(c.host);
    t.app->Start();
    t.app->Start();  // a page reload
    if (c.flags == FlagRead::kBeforeClose) {
      ASSERT_TRUE(t.host.WaitScript(terminals));
    }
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

}  // namespace
}  // namespace qm::bridge
