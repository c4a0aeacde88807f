// The URL refresh task on a fake clock: its 2 s and 8 s cadence, wakes, and
// its end when the App closes.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/internal/bridge/urlrequests/url_opens_test_util.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until n reads of argv ran and the task waits on its timer
// again.
void WaitRound(URLOpensFixture& f, const std::vector<std::string>& argv, int n) {
  for (int i = 0; i < 2000 && (f.Reads(argv) < n || f.clock.PendingTimers() != 1); ++i) {
    ASSERT_TRUE(base::Context().Wait(5ms));
  }
  ASSERT_EQ(f.Reads(argv), n);
  ASSERT_EQ(f.clock.PendingTimers(), 1u);
}

TEST(URLOpensLoopTest, TwoSecondsWhileRequestsWaitElseEight) {
  URLOpensFixture f;
  f.SetPending(R"([{"id":"r1","workstation":"team/a","url":"https://a.test"}])");
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  URLOpensTestPeer::UseClock(*f.app, f.clock);
  ASSERT_TRUE(URLOpensTestPeer::SpawnLoop(*f.app));
  WaitRound(f, kPendingRead, 1);

  f.clock.Advance(1999ms);
  EXPECT_EQ(f.Reads(kPendingRead), 1);
  f.SetPending("[]");
  f.clock.Advance(1ms);
  WaitRound(f, kPendingRead, 2);

  // The queue is empty now: the next round comes 8 s later.
  f.clock.Advance(2s);
  EXPECT_EQ(f.Reads(kPendingRead), 2);
  f.clock.Advance(6s);
  WaitRound(f, kPendingRead, 3);

  // A wake starts a round at once; showing the page reads the history in it.
  EXPECT_EQ(f.Send("showURLOpens"), "true,true");
  WaitRound(f, kHistoryRead, 1);
  EXPECT_EQ(f.Reads(kPendingRead), 4);
  EXPECT_TRUE(f.Page().Loaded);
}

TEST(URLOpensLoopTest, WakesFoldIntoOneAndCloseEndsTheTask) {
  URLOpensFixture f;
  for (int i = 0; i < 3; ++i) URLOpensTestPeer::Wake(*f.app);
  EXPECT_EQ(URLOpensTestPeer::WakesWaiting(*f.app), 1u);
  ASSERT_TRUE(URLOpensTestPeer::SpawnLoop(*f.app));
  // Close waits for every task, the refresh task included.
  f.app->Close();
  EXPECT_FALSE(URLOpensTestPeer::SpawnLoop(*f.app));
}

}  // namespace
}  // namespace qm::bridge
