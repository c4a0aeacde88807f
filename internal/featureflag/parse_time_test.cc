/*
 * Runs ParseTime over a table of accepted and refused texts, and writes each accepted time back
 * with FormatTime to see that the same text returns. A second test compares one instant with a
 * time built from std::chrono calendar types, because a round trip alone would not notice an error
 * that both directions share.
 */
#include "internal/featureflag/parse_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::featureflag {
namespace {

using namespace std::chrono;

TEST(ParseTimeTest, OnlyTheOneForm) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The rows at the limits follow from a signed 64-bit count: its least value falls at
  // 43.145224192 seconds, so .145 is already out of reach and .146 is the first whole millisecond
  // inside. At the other end the count stops at 16.854775807, which leaves .854 in and .855 out.
  const std::vector<Case> cases = {
      {"2026-03-01T08:00:00.000Z", true},
      {"2024-02-29T23:59:59.999Z", true},
      {"1970-01-01T00:00:00.000Z", true},
      {"2026-03-01T08:00:00.000+00:00", false},
      {"2026-03-01T08:00:00Z", false},
      {"2026-03-01T08:00:00.000000Z", false},
      {"2026-03-01T08:00:00.00Z", false},
      {"2026-03-01t08:00:00.000Z", false},
      {"2026-03-01T08:00:00.000z", false},
      {"2026-03-01 08:00:00.000Z", false},
      {"2026-03-01T08:00:00,000Z", false},
      {"2026-3-01T08:00:00.000Z", false},
      {"2025-02-29T00:00:00.000Z", false},
      {"2026-13-01T00:00:00.000Z", false},
      {"2026-03-01T24:00:00.000Z", false},
      {"2026-03-01T08:60:00.000Z", false},
      {"2026-03-01T08:00:60.000Z", false},
      {"2026-03-01T08:00:00.000Z ", false},
      {"2026-00-01T00:00:00.000Z", false},
      {"2026-01-00T00:00:00.000Z", false},
      {"2026-04-31T00:00:00.000Z", false},
      // The ends of what nanoseconds since 1970 hold.
      {"1677-09-21T00:12:43.146Z", true},
      {"1677-09-21T00:12:43.145Z", false},
      {"2262-04-11T23:47:16.854Z", true},
      {"2262-04-11T23:47:16.855Z", false},
      {"0000-01-01T00:00:00.000Z", false},
      {"9999-12-31T23:59:59.999Z", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (!t) {
      EXPECT_EQ(t.error().Text(), "must be UTC with milliseconds") << c.text;
    } else {
      EXPECT_EQ(FormatTime(*t), c.text);
    }
  }
}

TEST(ParseTimeTest, ReadsTheInstant) {
  auto t = ParseTime("2026-03-01T08:00:00.250Z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, sys_days(year(2026) / March / 1) + hours(8) + milliseconds(250));
}

}  // namespace
}  // namespace qm::featureflag
