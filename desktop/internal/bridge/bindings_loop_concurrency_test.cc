// The bindings refresh task on a fake clock: 10 s while the Ports page is
// closed, 3 s while it is open, a wake at once when it opens, and its end
// when the App closes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/internal/bridge/bindings_test_util.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until n reads ran and the task waits on its timer again.
void WaitRound(BindingsFixture& f, int n) {
  for (int i = 0; i < 2000 && (f.Reads() < n || f.clock.PendingTimers() != 1); ++i) {
    ASSERT_TRUE(base::Context().Wait(5ms));
  }
  ASSERT_EQ(f.Reads(), n);
  ASSERT_EQ(f.clock.PendingTimers(), 1u);
}

TEST(BindingsLoopTest, TenSecondsClosedThreeOpen) {
  BindingsFixture f;
  BindingsTestPeer::UseClock(*f.app, f.clock);
  ASSERT_TRUE(BindingsTestPeer::SpawnLoop(*f.app));
  WaitRound(f, 1);

  f.clock.Advance(9999ms);
  EXPECT_EQ(f.Reads(), 1);
  f.clock.Advance(1ms);
  WaitRound(f, 2);

  // Opening the page reads at once, then every 3 s.
  EXPECT_EQ(f.Send("showBindings"), "true,true");
  WaitRound(f, 3);
  EXPECT_TRUE(f.Page().Open);
  f.clock.Advance(3s);
  WaitRound(f, 4);

  // Leaving: the wait under way ends on time, the next one is 10 s.
  EXPECT_EQ(f.Send("leaveBindings"), "true,true");
  EXPECT_FALSE(f.Page().Open);
  f.clock.Advance(3s);
  WaitRound(f, 5);
  f.clock.Advance(9s);
  EXPECT_EQ(f.Reads(), 5);
  f.clock.Advance(1s);
  WaitRound(f, 6);

  // The page call "refresh" wakes the task too.
  EXPECT_EQ(f.Send("refresh"), "true,true");
  WaitRound(f, 7);
}

TEST(BindingsLoopTest, CloseEndsTheTaskAndDropsAReadInFlight) {
  BindingsFixture f;
  f.Set({NamedBinding("web", "web")});
  f.Hold(1);
  ASSERT_TRUE(BindingsTestPeer::SpawnLoop(*f.app));
  ASSERT_TRUE(f.WaitReads(1));
  std::thread closer([&] { f.app->Close(); });
  // Close cancels the App's context before it waits for the task.
  for (int i = 0; i < 2000 && !f.app->context().Done(); ++i) {
    ASSERT_TRUE(base::Context().Wait(5ms));
  }
  f.Open();
  closer.join();
  EXPECT_FALSE(BindingsTestPeer::Stored(*f.app).Loaded);
  EXPECT_FALSE(BindingsTestPeer::SpawnLoop(*f.app));
}

}  // namespace
}  // namespace qm::bridge
