/*
 * Checks the sequence of caps, the random draw and the waiting separately. Most tests swap the
 * draw for a jitter that records its argument or returns a fixed delay, which makes the otherwise
 * private cap visible and the result predictable. The tests of the real draw check only its bounds
 * and spread. The Sleep tests use real contexts and compare elapsed time against generous or
 * one-sided limits, so a slow machine doesn't fail them.
 */
#include "internal/backoff/backoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "base/context.h"

namespace qm::backoff {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAreArray;

// Records the cap of every attempt and waits nothing, so the caps can be
// read back in order.
struct Recorder {
  std::vector<nanoseconds> caps;
  // The option captures this, so the Recorder must outlive the Backoff and must not be moved while
  // that Backoff is in use.
  Option option() {
    return WithJitter([this](nanoseconds capped) {
      caps.push_back(capped);
      return nanoseconds::zero();
    });
  }
};

struct CapsCase {
  const char* name;
  Policy policy;
  std::vector<nanoseconds> want;
};

// Repeated values at the end of a list show that the cap stays at Max once it gets there. With 2ms
// and 50ms the step after 32ms is 50ms, not 64ms.
TEST(BackoffTest, CapsDoubleUpToMax) {
  const std::vector<CapsCase> cases = {
      {"zero policy takes the defaults",
       {},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30),
        seconds(30)}},
      {"negative fields take the defaults",
       {.Base = seconds(-1), .Max = seconds(-5)},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}},
      {"max below base is raised to base",
       {.Base = milliseconds(2), .Max = milliseconds(1)},
       {milliseconds(2), milliseconds(2), milliseconds(2)}},
      {"zero base with a set max",
       {.Max = seconds(5)},
       {seconds(1), seconds(2), seconds(4), seconds(5), seconds(5)}},
      {"max not a power-of-two multiple of base",
       {.Base = milliseconds(2), .Max = milliseconds(50)},
       {milliseconds(2), milliseconds(4), milliseconds(8), milliseconds(16), milliseconds(32),
        milliseconds(50), milliseconds(50)}},
      {"max equal to base",
       {.Base = milliseconds(7), .Max = milliseconds(7)},
       {milliseconds(7), milliseconds(7)}},
  };
  for (const CapsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    Backoff b = New(c.policy, rec.option());
    // The zero result comes from the recorder's jitter, which shows that Next returns what the
    // jitter gives and not the cap.
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(b.Next(), nanoseconds::zero());
    EXPECT_THAT(rec.caps, ElementsAreArray(c.want));
  }
}

// The three policies reach the largest duration from below, in one step and at once. From 1ns the
// cap is 2^62 after 62 doublings and the next step is held at the maximum; a Base of half the
// maximum plus one would already overflow on its first doubling.
TEST(BackoffTest, DoublingNeverOverflows) {
  constexpr nanoseconds kLargest = nanoseconds::max();
  const std::vector<Policy> policies = {
      {.Base = nanoseconds(1), .Max = kLargest},
      {.Base = kLargest / 2 + nanoseconds(1), .Max = kLargest},
      {.Base = kLargest, .Max = kLargest},
  };
  for (const Policy& p : policies) {
    SCOPED_TRACE(p.Base.count());
    Recorder rec;
    Backoff b = New(p, rec.option());
    // Far more attempts than doublings fit in 64 bits.
    for (int i = 0; i < 200; ++i) b.Next();
    ASSERT_EQ(rec.caps.front(), p.Base);
    // A wrapped doubling would turn negative, so it would show up here as a drop between
    // neighbouring caps.
    for (size_t i = 1; i < rec.caps.size(); ++i) {
      ASSERT_GE(rec.caps[i], rec.caps[i - 1]) << "attempt " << i;
    }
    EXPECT_EQ(rec.caps.back(), kLargest);
  }
}

// Both options write the same jitter, so the result of 2ns shows that the later one replaced the
// earlier.
TEST(BackoffTest, OptionsRunInOrder) {
  Backoff b = New({}, WithJitter([](nanoseconds) { return nanoseconds(1); }),
                  WithJitter([](nanoseconds) { return nanoseconds(2); }));
  EXPECT_EQ(b.Next(), nanoseconds(2));
}

TEST(BackoffTest, DefaultJitterDrawsWithinTheCap) {
  // Base equal to Max keeps the cap at 2ms for all 100 draws, so one upper bound fits them all.
  Backoff b = New({.Base = milliseconds(2), .Max = milliseconds(2)});
  std::set<nanoseconds> seen;
  for (int i = 0; i < 100; ++i) {
    const nanoseconds d = b.Next();
    ASSERT_GE(d, nanoseconds::zero());
    ASSERT_LE(d, milliseconds(2));
    seen.insert(d);
  }
  // A draw that ignored the randomness would repeat one value.
  EXPECT_GT(seen.size(), 1u);
}

// A cap of 1ns leaves just two possible results, so 200 draws from a fixed seed can show that both
// ends are included.
TEST(FullJitterTest, CoversBothEndsAndNothingElse) {
  std::mt19937_64 rng(42);
  EXPECT_EQ(FullJitter(nanoseconds::zero(), rng), nanoseconds::zero());
  EXPECT_EQ(FullJitter(nanoseconds(-5), rng), nanoseconds::zero());
  std::set<nanoseconds> seen;
  for (int i = 0; i < 200; ++i) seen.insert(FullJitter(nanoseconds(1), rng));
  EXPECT_THAT(seen, ElementsAreArray({nanoseconds(0), nanoseconds(1)}));
  for (int i = 0; i < 200; ++i) {
    // The largest cap checks that including the upper end doesn't push the range past what the
    // type holds; a wrapped result would be negative.
    const nanoseconds d = FullJitter(nanoseconds::max(), rng);
    ASSERT_GE(d, nanoseconds::zero());
  }
}

TEST(BackoffSleepTest, EndedContextReturnsAtOnceWithoutCountingAnAttempt) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  Recorder rec;
  Backoff b = New({.Base = milliseconds(2), .Max = milliseconds(50)}, rec.option());
  EXPECT_FALSE(b.Sleep(ctx));
  EXPECT_FALSE(b.Sleep(ctx));
  EXPECT_TRUE(rec.caps.empty());
  // The first cap recorded is still Base, which proves that the two refused sleeps left the count
  // at zero.
  b.Next();
  EXPECT_THAT(rec.caps, ElementsAreArray({milliseconds(2)}));
}

TEST(BackoffSleepTest, WaitsTheDrawnDelayAndCountsIt) {
  std::vector<nanoseconds> caps;
  Backoff b = New({.Base = milliseconds(2), .Max = milliseconds(50)},
                  WithJitter([&caps](nanoseconds capped) {
                    caps.push_back(capped);
                    return milliseconds(3);
                  }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(b.Sleep(base::Context::Background()));
  EXPECT_TRUE(b.Sleep(base::Context::Background()));
  // Two waits of 3ms take at least 6ms. Only a lower bound is checked, because a timer may fire
  // late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(6));
  EXPECT_THAT(caps, ElementsAreArray({milliseconds(2), milliseconds(4)}));
}

TEST(BackoffSleepTest, ContextEndingDuringTheWaitBreaksItOff) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Defer end(cancel);
  // The jitter runs just before the wait begins: ending the context there
  // makes the wait observe the end without racing a timer.
  Backoff b = New({}, WithJitter([&cancel](nanoseconds) {
                    cancel();
                    return hours(1);
                  }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.Sleep(ctx));
  // The jitter asked for a full hour, so returning within five seconds means the context ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
}

}  // namespace
}  // namespace qm::backoff
