#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "base/context.h"
#include "testing/descriptor_shortage.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, WaitReturnsAtOnceWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(5ms);
    cancel();
  });
  EXPECT_FALSE(ctx.Wait(1h));
}

TEST(ContextTest, ReleaseWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<bool> started = false, finished = false;
  auto reg = ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  std::jthread canceller([&] { cancel(); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(reg.Release());
  EXPECT_TRUE(finished);
}

TEST(ContextTest, ManyThreadsCancellingWaitingAndRegisteringAgree) {
  // Cancels from several threads at once while others wait, register and
  // release: every waiter wakes, and a registration's callback ran exactly
  // when its release says it did.
  constexpr int kThreads = 8;
  auto [ctx, cancel] = WithCancel(Context());
  std::latch go(kThreads * 3);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&go, c = cancel] {
      go.arrive_and_wait();
      c();
    });
    threads.emplace_back([&go, c = ctx] {
      go.arrive_and_wait();
      EXPECT_FALSE(c.Wait(1h));
      EXPECT_TRUE(Is(*c.Err(), ErrCanceled));
    });
    threads.emplace_back([&go, c = ctx, i] {
      go.arrive_and_wait();
      std::atomic<int> runs = 0;
      auto reg = c.OnDone([&] { ++runs; });
      if (i % 2 == 1) c.WaitDone();
      bool never_ran = reg.Release();
      EXPECT_EQ(runs.load(), never_ran ? 0 : 1);
    });
  }
  threads.clear();
  EXPECT_TRUE(ctx.Done());
}

TEST(ContextTest, ParentCancelledWhileChildrenAreMadeAndDropped) {
  auto [parent, cancel_parent] = WithCancel(Context());
  std::latch go(5);
  std::vector<std::jthread> makers;
  for (int i = 0; i < 4; ++i) {
    makers.emplace_back([&, p = parent] {
      go.arrive_and_wait();
      for (int n = 0; n < 200; ++n) {
        const bool parentEnded = p.Done();
        auto [child, cancel_child] = WithTimeout(p, std::chrono::hours(1));
        if (parentEnded) {
          EXPECT_TRUE(child.Done());
        }
        cancel_child();
      }
    });
  }
  go.arrive_and_wait();
  cancel_parent();
  makers.clear();
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
  cancel_late();
}

// Exits 0 when a deadline ends its context although no descriptor is left.
[[noreturn]] void deadlineWithoutDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &limit);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  const bool passed = ctx.Wait(10s);
  cancel();
  std::_Exit(passed ? 1 : 0);
}

// The deadline timer is made with the first deadline; in a process that has
// no descriptor left by then it still ends contexts on time.
TEST(ContextDeathTest, DeadlinesEndContextsWhenNoDescriptorIsLeftForTheTimer) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(deadlineWithoutDescriptors(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
