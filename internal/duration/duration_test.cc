/*
 * Checks Parse from three sides: the values it reads, the full text of its errors, and the
 * sentinel errors that stay detectable beneath the wrapping. The tables cover both readers, whole
 * days and Go's syntax, and the limit on each side of zero.
 */
#include "internal/duration/duration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gotext/parse_int.h"
#include "base/gotext/quote.h"

namespace qm::duration {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ParseTest, ReadsDaysAndGoDurations) {
  const std::vector<std::pair<std::string, nanoseconds>> cases = {
      {"", 0ns},
      {" \t\n", 0ns},
      {"3d", 72h},
      {"-2d", -48h},
      {"+1d", 24h},
      {"0d", 0ns},
      {" 3d ", 72h},
      {"3 d", 72h},  // the number is trimmed on its own too
      {"\u00a03d\u3000", 72h},
      {"106751d", 106751 * 24h},
      {"-106751d", -106751 * 24h},
      {"90m", 90min},
      {"1h30m", 90min},
      {"2.5s", 2500ms},
      {"-1.5h", -90min},
      {"0", 0ns},
  };
  for (const auto& [text, want] : cases) {
    base::Expected<nanoseconds> got = Parse(text);
    // ASSERT ends the test before a failed result is dereferenced, and the error text is read only
    // when the check fails.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
}

// The last character decides which parser complains: "1d2h" ends in "h" and fails as a Go
// duration, while "2h1d" ends in "d" and fails as the integer "2h1". 2562048h is 106752 days, so
// it passes the same limit, but there the message is ParseDuration's.
TEST(ParseTest, FailsWithTheTextAndTheCause) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.5d", R"(parse duration "1.5d": strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"1d2h", R"(parse duration "1d2h": time: unknown unit "d" in duration "1d2h")"},
      {"2h1d", R"(parse duration "2h1d": strconv.ParseInt: parsing "2h1": invalid syntax)"},
      {"d", R"(parse duration "d": strconv.ParseInt: parsing "": invalid syntax)"},
      {" d ", R"(parse duration "d": strconv.ParseInt: parsing "": invalid syntax)"},
      {"106752d",
       R"(parse duration "106752d": 106752 days cannot be represented; the limit is 106751 days)"},
      {"-106752d",
       R"(parse duration "-106752d": -106752 days cannot be represented; the limit is 106751 days)"},
      {"99999999999999999999d",
       R"(parse duration "99999999999999999999d": strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"5", R"(parse duration "5": time: missing unit in duration "5")"},
      {"1y", R"(parse duration "1y": time: unknown unit "y" in duration "1y")"},
      {"2562048h", R"(parse duration "2562048h": time: invalid duration "2562048h")"},
      // The outer text is quoted as fmt's %q does, the cause as Go's time
      // package does: the two differ for anything but printable ASCII.
      {"5\u00e9",
       "parse duration \"5\u00e9\": time: unknown unit \"\\xc3\\xa9\" in duration "
       "\"5\\xc3\\xa9\""},
      {"\u00e9d",
       "parse duration \"\u00e9d\": strconv.ParseInt: parsing \"\u00e9\": invalid syntax"},
      {"1\td\x01",
       R"(parse duration "1\td\x01": time: unknown unit "\x09d\x01" in duration "1\x09d\x01")"},
  };
  for (const auto& [text, want] : cases) {
    base::Expected<nanoseconds> got = Parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), want);
  }
}

// 106752 fits in 64 bits, so ParseInt accepts it and Parse refuses it with an error of its own;
// that is why ErrRange is absent there but present for the twenty-digit number.
TEST(ParseTest, DayErrorsKeepTheParserSentinels) {
  EXPECT_TRUE(base::Is(Parse("1.5d").error(), base::ErrSyntax));
  EXPECT_TRUE(base::Is(Parse("99999999999999999999d").error(), base::ErrRange));
  EXPECT_FALSE(base::Is(Parse("106752d").error(), base::ErrRange));
}

}  // namespace
}  // namespace qm::duration
