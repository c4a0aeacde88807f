/*
 * Moves the fake clock by exact amounts and compares its readings, without any real waiting. The
 * cases cover the wall time, function values that outlive their clock, the split between wall and
 * monotonic time, the order and stopping of timers, and Advance called from several threads.
 */
#include "testing/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, MovesOnlyWhenTold) {
  FakeClock clock;
  const FakeClock::TimePoint start = clock.Now();
  EXPECT_EQ(start, FakeClock::DefaultStart());
  EXPECT_EQ(clock.Now(), start);

  clock.Advance(90s);
  EXPECT_EQ(clock.Now(), start + 90s);
  clock.Advance(-30s);
  EXPECT_EQ(clock.Now(), start + 60s);
  clock.Set(start - 24h);
  EXPECT_EQ(clock.Now(), start - 24h);
}

TEST(FakeClockTest, NowFuncFollowsTheClockAndOutlivesIt) {
  std::function<FakeClock::TimePoint()> now;
  FakeClock::TimePoint last;
  {
    FakeClock clock(FakeClock::TimePoint(1000s));
    now = clock.NowFunc();
    EXPECT_EQ(now(), FakeClock::TimePoint(1000s));
    clock.Advance(5ms);
    EXPECT_EQ(now(), FakeClock::TimePoint(1000s + 5ms));
    last = clock.Now();
  }
  // The clock is destroyed here, so this reads the state that the function itself keeps alive.
  EXPECT_EQ(now(), last);
}

TEST(FakeClockTest, MonotonicReadingMovesOnlyForwardWithAdvance) {
  FakeClock clock;
  const auto wall = clock.Now();
  const auto mono = clock.Monotonic();
  auto monoFunc = clock.MonotonicFunc();
  clock.Advance(3s);
  EXPECT_EQ(clock.Monotonic(), mono + 3s);
  // A clock adjustment, a set and a step back move the wall clock alone.
  clock.JumpWall(-5s);
  clock.Advance(-1s);
  // Three seconds forward, five back by the jump and one back by Advance leave the wall time 3 s
  // before its start, while the monotonic reading keeps its full 3 s.
  EXPECT_EQ(clock.Now(), wall - 3s);
  clock.Set(wall + 1h);
  EXPECT_EQ(clock.Now(), wall + 1h);
  EXPECT_EQ(monoFunc(), mono + 3s);
}

TEST(FakeClockTest, TimersFireWhenTheMonotonicReadingReachesThem) {
  FakeClock clock;
  auto after = clock.AfterFunc();
  std::vector<std::string> fired;
  auto record = [&](std::string name) { return [&fired, name] { fired.push_back(name); }; };
  after(2s, record("2s"));
  after(1s, record("1s first"));
  after(1s, record("1s second"));
  auto stop = after(1500ms, record("stopped"));
  // Already due when started, yet it stays pending until the next Advance, so it is one of the
  // five counted below.
  after(0s, record("at once"));
  EXPECT_EQ(clock.PendingTimers(), 5u);
  stop();
  stop();  // stopping twice is harmless
  EXPECT_EQ(clock.PendingTimers(), 4u);

  // A wall-clock jump does not bring a timer closer.
  clock.JumpWall(10s);
  EXPECT_TRUE(fired.empty());
  clock.Advance(0s);
  EXPECT_EQ(fired, std::vector<std::string>{"at once"});
  // This stops 1 ms short of the one-second timers, so nothing new fires. The 5 s step then brings
  // the reading to 5.999 s and fires the three that remain in a single call.
  clock.Advance(999ms);
  EXPECT_EQ(fired.size(), 1u);
  clock.Advance(5s);
  EXPECT_EQ(fired, (std::vector<std::string>{"at once", "1s first", "1s second", "2s"}));
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClockTest, ConcurrentAdvancesAreAllCounted) {
  FakeClock clock(FakeClock::TimePoint{});
  auto now = clock.NowFunc();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.Advance(1us);
        (void)now();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Four threads making 1000 steps of 1 us add up to 4000 us; an update lost between threads would
  // leave the sum short.
  EXPECT_EQ(clock.Now(), FakeClock::TimePoint(4000us));
}

}  // namespace
}  // namespace qmtest
