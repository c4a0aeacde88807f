/*
 * Runs the parser over tables of accepted and refused texts. Refusals are checked twice, by the
 * wrapped sentinel that callers test with Is and by the full message. The number rows sit on both
 * sides of the int64 limits and at 2^64, where the accumulator itself would wrap.
 */
#include "base/gotext/parse_int.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace base {
namespace {

// For the minimum, the digits give 2^63, which is allowed only with a minus sign. Leading zeros
// add nothing, so "007" is 7 and not octal.
TEST(ParseIntTest, ReadsSignedDecimals) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, want] : cases) {
    Expected<int64_t> got = ParseInt(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want);
  }
}

TEST(ParseIntTest, FailsWithGoMessages) {
  struct Case {
    std::string text;
    // Points at the shared ErrSyntax or ErrRange object, which outlives the table.
    const Error* sentinel;
    std::string want;
  };
  // "18446744073709551616" passes the check before the multiplication, as 1844674407370955161
  // equals the maximum / 10; adding the last 6 then wraps to 0, which is caught as smaller than
  // the value before it.
  const std::vector<Case> cases = {
      {"", &ErrSyntax, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", &ErrSyntax, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"1.5", &ErrSyntax, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {" 1", &ErrSyntax, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"1_000", &ErrSyntax, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"0x10", &ErrSyntax, R"(strconv.ParseInt: parsing "0x10": invalid syntax)"},
      {"--1", &ErrSyntax, R"(strconv.ParseInt: parsing "--1": invalid syntax)"},
      {"\u00e9", &ErrSyntax, "strconv.ParseInt: parsing \"\u00e9\": invalid syntax"},
      {"9223372036854775808", &ErrRange,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", &ErrRange,
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"18446744073709551616", &ErrRange,
       R"(strconv.ParseInt: parsing "18446744073709551616": value out of range)"},
      // The overflow is seen before the bad byte, as in Go.
      {"99999999999999999999x", &ErrRange,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
  };
  for (const Case& c : cases) {
    Expected<int64_t> got = ParseInt(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // The text alone would not show that the sentinel is still found through the wrapping.
    EXPECT_TRUE(Is(got.error(), *c.sentinel)) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace base
