#include "testing/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
  EXPECT_EQ(now(), last);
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
  EXPECT_EQ(clock.Now(), FakeClock::TimePoint(4000us));
}

}  // namespace
}  // namespace qmtest
