/*
 * Runs the age label over a table of durations placed on both sides of each change of unit, with
 * negative input and the two ends of the nanosecond range.
 */
#include "internal/wsstatus/age_label.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::wsstatus {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(WorkstationAgeLabelTest, RoundsToTheLargestUnit) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  // Rounding goes unit by unit, so the edges compound: 3569s is 59.48 minutes and stays "59m",
  // while 3570s is 59.5, rounds to 60 minutes and so becomes "1h". 36h is 1.5 days and gives "2d".
  const std::vector<Case> cases = {
      {seconds(-5), "0s"},
      {nanoseconds::min(), "0s"},
      {nanoseconds(0), "0s"},
      {milliseconds(499), "0s"},
      {milliseconds(500), "1s"},
      {seconds(59), "59s"},
      {milliseconds(59499), "59s"},
      {milliseconds(59500), "1m"},  // 60 whole seconds
      {seconds(89), "1m"},
      {seconds(90), "2m"},
      {minutes(59), "59m"},
      {seconds(3569), "59m"},
      {seconds(3570), "1h"},  // 59.5 minutes round up to an hour
      {hours(23), "23h"},
      {minutes(23 * 60 + 29), "23h"},
      {minutes(23 * 60 + 30), "1d"},
      {hours(36), "2d"},  // halves away from zero
      {hours(24 * 400), "400d"},
      {nanoseconds::max(), "106752d"},  // 106751.99 days
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkstationAgeLabel(c.d), c.want) << c.d.count();
  }
}

}  // namespace
}  // namespace qm::wsstatus
