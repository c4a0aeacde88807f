/*
 * Exercises clock shifting where nanosecond counts run out. A table moves each time both ways by
 * one offset and compares the results with held or exact times, and a few direct calls do the same
 * for differences. The last test sends such an offset through readDocument, NextChange and
 * evaluate, so a control plane with an absurd clock must still give defined answers.
 */
#include "desktop/internal/bridge/routeflags/time_shift.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "desktop/internal/bridge/routeflags/documents.h"
#include "internal/featureflag/parse_time.h"

namespace qm::routeflags {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr base::NanoTime kLatest{nanoseconds::max()};
constexpr base::NanoTime kEarliest{nanoseconds::min()};
const base::NanoTime kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);

TEST(TimeShiftTest, MovesByTheOffsetAndHoldsAtTheEnds) {
  struct Case {
    const char* name;
    base::NanoTime t;
    nanoseconds d;
    base::NanoTime shifted;
    base::NanoTime unshifted;
  };
  // Each row checks both directions. In the smallest offset row, kNow is about 1.77e18 ns and
  // taking away -9.22e18 gives about 1.1e19, past the maximum of 9.22e18, so the result is held at
  // kLatest.
  const std::vector<Case> cases = {
      {"plain", kNow, 2s, kNow + 2s, kNow - 2s},
      {"past the latest", kLatest - 1s, 2s, kLatest, kLatest - 3s},
      {"past the earliest", kEarliest + 1s, -2s, kEarliest, kEarliest + 3s},
      // Now lies after 1970, so only one side of the largest offsets reaches
      // an end.
      {"the largest offset", kNow, nanoseconds::max(), kLatest, kNow - nanoseconds::max()},
      {"the smallest offset", kNow, nanoseconds::min(), kNow + nanoseconds::min(), kLatest},
      {"back by the largest offset from near the earliest time", kEarliest + 1h, nanoseconds::max(),
       kEarliest + 1h + nanoseconds::max(), kEarliest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shiftTime(c.t, c.d), c.shifted);
    EXPECT_EQ(unshiftTime(c.t, c.d), c.unshifted);
  }
  EXPECT_EQ(timeBetween(kNow + 5s, kNow), 5s);
  EXPECT_EQ(timeBetween(kEarliest, kNow), nanoseconds::min());
  EXPECT_EQ(timeBetween(kLatest, kEarliest), nanoseconds::max());
}

TEST(TimeShiftTest, AControlPlaneCenturiesAwayGivesAHeldOffset) {
  // Its clock says 1700: further back than an offset in nanoseconds reaches.
  apiread::Answer a;
  a.Status = 200;
  a.Body = R"({"schema": 1, "flags": {"desktop.terminals-route": {"now": {"default": false,
           "rules": []}, "changes": [{"at": "2026-03-02T00:00:00.000Z", "default": true,
           "rules": []}]}}})";
  a.Header.Add(std::string(kTimeHeader), "1700-01-01T00:00:00.000Z");
  auto [doc, ok] = readDocument(a, kNow, kNow);
  ASSERT_TRUE(ok);
  // 1700 is 270 years before 1970 and fits a NanoTime, but it is 326 years before kNow, and 64-bit
  // nanoseconds reach only about 292, so the difference is held.
  EXPECT_EQ(doc.Offset, nanoseconds::min());
  // Its changes lie beyond any time here, and it decides as of its 1700.
  const std::vector<Document> docs{doc};
  EXPECT_EQ(NextChange(docs, kNow), std::pair(kLatest, true));
  EXPECT_FALSE(evaluate(docs, {}, kNow + 48h).Terminals);
}

}  // namespace
}  // namespace qm::routeflags
