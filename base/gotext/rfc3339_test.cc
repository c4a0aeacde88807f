/*
 * Checks formatting and parsing against tables of literal texts and nanosecond counts, then checks
 * that the two undo each other. Error messages are compared in full, so a change in wording,
 * quoting or the order of the parser's checks shows up as a failure. The tables include both ends
 * of the int64_t range, where a careless conversion to nanoseconds would overflow.
 */
#include "base/gotext/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// NanoTime's constructor from a duration is explicit, so the tables hold plain integers and
// convert them here.
NanoTime At(int64_t unix_nanos) { return NanoTime(nanoseconds(unix_nanos)); }

// 2024-03-01T10:00:00Z
constexpr int64_t kMarch = 1'709'287'200'000'000'000;

// One instant and offset with the text expected from each formatter; the two texts differ only
// when the instant has a fraction of a second.
struct FormatCase {
  int64_t unix_nanos;
  minutes offset;
  std::string rfc3339;
  std::string nano;
};

TEST(FormatRFC3339Test, MatchesGo) {
  // The row for -1500000000 at 60 minutes shows the borrow: the count splits into -2 seconds and
  // 500000000 nanoseconds, and adding 3600 seconds gives 3598, or 00:59:58.5. The last row adds 14
  // hours to the largest count, which works only because the offset is added in seconds.
  const std::vector<FormatCase> cases = {
      {0, 0min, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {kMarch, 0min, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
      {kMarch + 500'000'000, 0min, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.5Z"},
      {kMarch + 1, 0min, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.000000001Z"},
      {kMarch + 120'000'000, 0min, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.12Z"},
      {kMarch + 999'999'999, 0min, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.999999999Z"},
      // The wall clock moves with the offset; the date may change with it.
      {kMarch + 250'000'000, 330min, "2024-03-01T15:30:00+05:30", "2024-03-01T15:30:00.25+05:30"},
      {kMarch, -11h, "2024-02-29T23:00:00-11:00", "2024-02-29T23:00:00-11:00"},
      {kMarch, 14h, "2024-03-02T00:00:00+14:00", "2024-03-02T00:00:00+14:00"},
      {kMarch, -30min, "2024-03-01T09:30:00-00:30", "2024-03-01T09:30:00-00:30"},
      // Before 1970 the fraction still counts up from the whole second below.
      {-1, 0min, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {-1'500'000'000, 60min, "1970-01-01T00:59:58+01:00", "1970-01-01T00:59:58.5+01:00"},
      {std::numeric_limits<int64_t>::max(), 0min, "2262-04-11T23:47:16Z",
       "2262-04-11T23:47:16.854775807Z"},
      {std::numeric_limits<int64_t>::min(), 0min, "1677-09-21T00:12:43Z",
       "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<int64_t>::max(), 14h, "2262-04-12T13:47:16+14:00",
       "2262-04-12T13:47:16.854775807+14:00"},
  };
  for (const FormatCase& c : cases) {
    // The count is printed on failure because neither text identifies the row by itself.
    EXPECT_EQ(FormatRFC3339(At(c.unix_nanos), c.offset), c.rfc3339) << c.unix_nanos;
    EXPECT_EQ(FormatRFC3339Nano(At(c.unix_nanos), c.offset), c.nano) << c.unix_nanos;
  }
}

// Time points of other precisions convert to NanoTime implicitly as long as no precision is lost,
// so callers can pass system_clock or whole-second times without a cast.
TEST(FormatRFC3339Test, TakesSystemClockTimes) {
  const std::chrono::system_clock::time_point t{std::chrono::seconds(1'709'287'200)};
  EXPECT_EQ(FormatRFC3339(t), "2024-03-01T10:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(std::chrono::sys_seconds(std::chrono::seconds(0))),
            "1970-01-01T00:00:00Z");
}

TEST(ParseRFC3339Test, ReadsWhatGoReads) {
  // The expected count is the UTC instant, so many rows with different wall clocks share kMarch:
  // 9:00 at -01:00 and 11:00 at +00:60 are both 10:00 UTC. The leap day row is 34 hours earlier,
  // from midnight on 29 February to 10:00 on 1 March. The rows at the limits of int64_t fail if
  // the parser multiplies before it borrows a second.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"2024-03-01T10:00:00Z", kMarch},
      {"2024-03-01T10:00:00.5Z", kMarch + 500'000'000},
      {"2024-03-01T10:00:00,5Z", kMarch + 500'000'000},  // Go takes a comma too
      {"2024-03-01T10:00:00.000000001Z", kMarch + 1},
      {"2024-03-01T10:00:00.1234567899Z", kMarch + 123'456'789},  // cut, not rounded
      {"2024-03-01T15:30:00+05:30", kMarch},
      {"2024-02-29T23:00:00.25-11:00", kMarch + 250'000'000},
      {"2024-03-01T10:00:00-00:00", kMarch},
      {"2024-03-01T9:00:00-01:00", kMarch},                       // one-digit hour
      {"2024-03-02T10:00:00+24:00", kMarch},                      // Go allows 24 hours
      {"2024-03-01T11:00:00+00:60", kMarch},                      // and 60 minutes
      {"2024-02-29T00:00:00Z", kMarch - 34 * 3'600'000'000'000},  // leap day
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<int64_t>::min()},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [text, unix_nanos] : cases) {
    Expected<NanoTime> got = ParseRFC3339(text);
    // ASSERT leaves the test before the value is read below. The streamed error() is evaluated
    // only when the assertion fails, which is when an error exists.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
    EXPECT_EQ(got->time_since_epoch().count(), unix_nanos) << text;
  }
}

// Each row breaks the text at one stage of the parser, and the expected message shows which check
// fired. The +25:61 row has two faults and pins that the minute is reported first.
TEST(ParseRFC3339Test, FailsWithGoMessages) {
  // The part shared by the "cannot parse" messages, between the quoted input and the quoted
  // remainder. Range, extra-text and overflow messages do not contain the layout, so their rows do
  // without it.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // In the \xff row the input holds a single raw byte, while the raw string literal expects the
  // four characters of its escape. The row ending in 145224191 is one nanosecond below the
  // smallest count, just past the limit that the previous test accepts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"2024", R"(parsing time "2024")" + as + R"("" as "-")"},
      {"24-03-01T10:00:00Z",
       R"(parsing time "24-03-01T10:00:00Z")" + as + R"("24-03-01T10:00:00Z" as "2006")"},
      {"2024-3-01T10:00:00Z",
       R"(parsing time "2024-3-01T10:00:00Z")" + as + R"("3-01T10:00:00Z" as "01")"},
      {"2024-03-01 10:00:00Z",
       R"(parsing time "2024-03-01 10:00:00Z")" + as + R"(" 10:00:00Z" as "T")"},
      {"2024-03-01t10:00:00Z",
       R"(parsing time "2024-03-01t10:00:00Z")" + as + R"("t10:00:00Z" as "T")"},
      {"2024-03-01T10:00:00", R"(parsing time "2024-03-01T10:00:00")" + as + R"("" as "Z07:00")"},
      {"2024-03-01T10:00:00z",
       R"(parsing time "2024-03-01T10:00:00z")" + as + R"("z" as "Z07:00")"},
      {"2024-03-01T10:00:00+0530",
       R"(parsing time "2024-03-01T10:00:00+0530")" + as + R"("+0530" as "Z07:00")"},
      {"2024-03-01T10:00:00+0a:00",
       R"(parsing time "2024-03-01T10:00:00+0a:00")" + as + R"("+0a:00" as "Z07:00")"},
      {"2024-03-01T10:00:00.Z",
       R"(parsing time "2024-03-01T10:00:00.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2024-03-01T10:00:00Zjunk",
       R"(parsing time "2024-03-01T10:00:00Zjunk": extra text: "junk")"},
      {"2024-13-01T10:00:00Z", R"(parsing time "2024-13-01T10:00:00Z": month out of range)"},
      {"2024-00-01T10:00:00Z", R"(parsing time "2024-00-01T10:00:00Z": month out of range)"},
      {"2023-02-29T10:00:00Z", R"(parsing time "2023-02-29T10:00:00Z": day out of range)"},
      {"2024-04-31T10:00:00Z", R"(parsing time "2024-04-31T10:00:00Z": day out of range)"},
      {"2024-03-00T10:00:00Z", R"(parsing time "2024-03-00T10:00:00Z": day out of range)"},
      {"2024-03-01T24:00:00Z", R"(parsing time "2024-03-01T24:00:00Z": hour out of range)"},
      {"2024-03-01T10:60:00Z", R"(parsing time "2024-03-01T10:60:00Z": minute out of range)"},
      {"2024-03-01T10:00:60Z", R"(parsing time "2024-03-01T10:00:60Z": second out of range)"},
      {"2024-03-01T10:00:00+25:00",
       R"(parsing time "2024-03-01T10:00:00+25:00": time zone offset hour out of range)"},
      {"2024-03-01T10:00:00+25:61",
       R"(parsing time "2024-03-01T10:00:00+25:61": time zone offset minute out of range)"},
      {"2024-03-01T10:00:00\xff",
       R"(parsing time "2024-03-01T10:00:00\xff")" + as + R"("\xff" as "Z07:00")"},
      // Go reads these; a 64-bit count of nanoseconds cannot hold them.
      {"1677-09-21T00:12:43.145224191Z",
       R"(parsing time "1677-09-21T00:12:43.145224191Z": time out of range)"},
      {"0001-01-01T00:00:00Z", R"(parsing time "0001-01-01T00:00:00Z": time out of range)"},
      {"9999-12-31T23:59:59Z", R"(parsing time "9999-12-31T23:59:59Z": time out of range)"},
  };
  for (const auto& [text, want] : cases) {
    Expected<NanoTime> got = ParseRFC3339(text);
    // Must stop here on an unexpected success, as there would be no error to read on the next
    // line.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), want);
  }
}

// Formats an instant at several offsets and reads it back, so no expected text has to be written
// out.
TEST(ParseRFC3339Test, RoundTripsWithOffsets) {
  // Includes both signs, offsets that are not whole hours, and -30 minutes, whose sign would
  // vanish if it were taken from the hours.
  const std::vector<minutes> offsets = {0min, 60min, -420min, 330min, 345min, -30min, 14h};
  // The second instant lies before 1970 and has a fraction, so it exercises the borrow in both
  // directions. The third is one nanosecond into 29 February 2000, a leap day in a century year;
  // at -420 minutes its local date is the 28th.
  for (int64_t base : {kMarch, int64_t{-86'400'123'456'789}, int64_t{951'782'400'000'000'001}}) {
    for (minutes offset : offsets) {
      const std::string text = FormatRFC3339Nano(At(base), offset);
      Expected<NanoTime> back = ParseRFC3339(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(back->time_since_epoch().count(), base) << text;
      // Parsing keeps only the instant, not the offset, so the offset has to be supplied again to
      // get the same text.
      EXPECT_EQ(FormatRFC3339Nano(*back, offset), text);
    }
  }
}

}  // namespace
}  // namespace base
