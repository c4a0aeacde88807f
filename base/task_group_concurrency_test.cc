/*
 * Checks that a TaskGroup counts, waits for and refuses tasks, and that a Channel keeps order,
 * drains after closing and ends a blocked call when its context or deadline does. The channel
 * cases run the other side in a TaskGroup declared after the channel, so the group's destructor
 * waits for the task while the channel still exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>

#include "base/channel.h"
#include "base/task_group.h"

namespace base {
namespace {

TEST(TaskGroupTest, WaitsForEveryTask) {
  TaskGroup group;
  std::atomic<int> done = 0;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(group.Go([&] { ++done; }));
  // Each task's last step lowers the count under the group's mutex, so once Wait sees 0 all eight
  // increments are visible here.
  group.Wait();
  EXPECT_EQ(done, 8);
  EXPECT_EQ(group.Running(), 0u);
}

TEST(TaskGroupTest, RefusesAfterCloseButRunningTasksFinish) {
  TaskGroup group;
  // Holds the task inside its body across Close, so the group is closed while the task is still
  // running.
  std::latch release(1);
  std::atomic<bool> finished = false;
  ASSERT_TRUE(group.Go([&] {
    release.wait();
    finished = true;
  }));
  group.Close();
  EXPECT_TRUE(group.Closed());
  EXPECT_FALSE(group.Go([] { ADD_FAILURE() << "ran after close"; }));
  // Must come before Wait, which would otherwise block forever on the parked task.
  release.count_down();
  group.Wait();
  EXPECT_TRUE(finished);
}

TEST(TaskGroupTest, TaskMayStartAnotherTask) {
  TaskGroup group;
  std::atomic<int> done = 0;
  group.Go([&] {
    group.Go([&] { ++done; });
    ++done;
  });
  // The inner task is counted before the outer one returns.
  group.Wait();
  EXPECT_EQ(done, 2);
}

TEST(ChannelTest, DeliversInOrderAndDrainsAfterClose) {
  Channel<int> ch(4);
  Context ctx;
  EXPECT_TRUE(ch.Send(ctx, 1));
  EXPECT_TRUE(ch.TrySend(2));
  ch.Close();
  // Two of four slots are free, so the refusal comes from closing and not from a full buffer.
  EXPECT_FALSE(ch.Send(ctx, 3));
  EXPECT_EQ(ch.Receive(ctx), 1);
  EXPECT_EQ(ch.Receive(ctx), 2);
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
}

TEST(ChannelTest, FullChannelBlocksSendUntilContextEnds) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  EXPECT_FALSE(ch.TrySend(2));
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(10));
  // Nothing receives, so only the 10 ms timeout can end this send; the size of 1 below shows that
  // the value was not queued.
  EXPECT_FALSE(ch.Send(ctx, 2));
  cancel();
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(ChannelTest, ReceiveWakesOnSendFromAnotherTask) {
  Channel<std::string> ch;
  TaskGroup group;
  group.Go([&] { ch.Send(Context(), "hello"); });
  EXPECT_EQ(ch.Receive(Context()), "hello");
}

TEST(ChannelTest, ReceiveGivesUpWhenCancelled) {
  Channel<int> ch;
  auto [ctx, cancel] = WithCancel(Context());
  TaskGroup group;
  group.Go([&, c = cancel] { c(); });
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
}

TEST(ChannelTest, ReceiveUntilEndsAtWhicheverComesFirst) {
  using namespace std::chrono_literals;
  enum class Then { kNothing, kValueQueued, kValueLater, kClosed, kCancelled };
  struct Case {
    const char* name;
    Then then;
    // Added to the current time to make the deadline, so -1s is already past. The 1h cases can't
    // pass by timing out quickly: the event itself has to end the wait.
    std::chrono::nanoseconds wait;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"time runs out", Then::kNothing, 20ms, std::nullopt},
      {"a queued value", Then::kValueQueued, 1h, 7},
      {"a value sent while waiting", Then::kValueLater, 1h, 7},
      {"the channel closed while waiting", Then::kClosed, 1h, std::nullopt},
      {"the context cancelled while waiting", Then::kCancelled, 1h, std::nullopt},
      {"a deadline already passed, with a value queued", Then::kValueQueued, -1s, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel<int> ch(1);
    auto [ctx, cancel] = WithCancel(Context());
    Defer end(cancel);
    if (c.then == Then::kValueQueued) {
      ASSERT_TRUE(ch.TrySend(7));
    }
    TaskGroup group;
    // May run before or after ReceiveUntil starts waiting; the wanted result is the same either
    // way.
    group.Go([&, c] {
      if (c.then == Then::kValueLater) ch.TrySend(7);
      if (c.then == Then::kClosed) ch.Close();
      if (c.then == Then::kCancelled) cancel();
    });
    EXPECT_EQ(ch.ReceiveUntil(ctx, std::chrono::steady_clock::now() + c.wait), c.want);
    group.Wait();
  }
}

}  // namespace
}  // namespace base
