/*
 * Drives RefusalLog with a fake clock and compares the captured log lines, so the ten-second
 * interval passes without waiting.
 */
#include "desktop/internal/relaywire/refusal_log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace qm::relaywire {
namespace {

using ::testing::ElementsAre;

TEST(RefusalLogTest, ABurstIsOneLineAndItsCountRidesOnTheNext) {
  qmtest::FakeClock clock;
  qmtest::LogCapture log;
  RefusalLog refusals(std::chrono::seconds(10), clock.MonotonicFunc());
  for (int i = 0; i < 1000; ++i) refusals.Write("refused: no ticket");
  // Another line is not held back by the first.
  refusals.Write("refused: origin");
  // Nine seconds is still inside the interval, so the next write is held: 999 from the loop plus
  // this one make 1000.
  clock.Advance(std::chrono::seconds(9));
  refusals.Write("refused: no ticket");
  clock.Advance(std::chrono::seconds(1));
  refusals.Write("refused: no ticket");
  // The last writing reset the held count to 0, so the next one comes out with no suffix.
  clock.Advance(std::chrono::seconds(30));
  refusals.Write("refused: no ticket");
  EXPECT_THAT(log.Lines(), ElementsAre("refused: no ticket", "refused: origin",
                                       "refused: no ticket (and 1000 more like it in the last 10s)",
                                       "refused: no ticket"));
}

TEST(RefusalLogTest, LinesThatVaryWithoutEndAreCountedTogether) {
  qmtest::FakeClock clock;
  qmtest::LogCapture log;
  RefusalLog refusals(std::chrono::seconds(10), clock.MonotonicFunc());
  // The clock stands still, so nothing can be pruned: of 564 lines the first 64 are written and
  // 500 are only counted.
  for (std::size_t i = 0; i < RefusalLog::maxLines + 500; ++i) {
    refusals.Write(fmt::format("refused a \"M{}\" request", i));
  }
  EXPECT_EQ(log.Lines().size(), RefusalLog::maxLines);
  clock.Advance(std::chrono::seconds(10));
  refusals.Write("refused: no ticket");
  EXPECT_EQ(log.Lines().back(), "refused: no ticket (and 500 other refusals)");
}

}  // namespace
}  // namespace qm::relaywire
