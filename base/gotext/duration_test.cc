/*
 * Checks formatting and parsing against tables of fixed texts, then against each other. The tables
 * pin exact output, accepted syntax and error messages, with most attention to unit boundaries and
 * the ends of the int64 range. The last test feeds formatted random values back to the parser,
 * which finds disagreements between the two that no table row names.
 */
#include "base/gotext/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace base {
namespace {

using std::chrono::nanoseconds;

// The magnitude of kMin is 2^63, one more than kMax, so a text can be valid with a minus sign and
// out of range without it.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The pairs around 1'000, 1'000'000 and 1'000'000'000 catch a unit chosen one step too early or
// too late. From a minute on, zero seconds are still written, as in "1m0s".
TEST(FormatDurationTest, MatchesGo) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0s"},
      {1, "1ns"},
      {-1, "-1ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {1'001, "1.001\u00b5s"},
      {-1'500, "-1.5\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'000, "1ms"},
      {1'000'001, "1.000001ms"},
      {250'000'000, "250ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'000'000'001, "1.000000001s"},
      {1'500'000'000, "1.5s"},
      {-1'500'000'000, "-1.5s"},
      {15'000'000'000, "15s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {180'000'000'000, "3m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'500'000'000, "1h1m1.5s"},
      {-5'400'000'000'000, "-1h30m0s"},
      {86'400'000'000'000, "24h0m0s"},  // never days
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), want) << ns;
}

// Each number is scaled by its unit and added up: "3h2m1s0.5ms" is 10800 + 120 + 1 seconds plus
// 500'000 ns. Fractions are truncated, so the 0.1 ns in "1.0000000001s" vanishes. A sign is read
// once, at the front, and applies to the whole sum.
TEST(ParseDurationTest, AcceptsGoSyntax) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-5s", -5'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1h1h", 7'200'000'000'000},  // units may repeat
      {"3h2m1s0.5ms", 10'921'000'500'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},  // micro sign
      {"13\u03bcs", 13'000},  // Greek mu
      {"14ms", 14'000'000},
      {"0.000000001s", 1},
      {"1.0000000001s", 1'000'000'000},  // past nanoseconds: cut off
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"1.00000000000000000000000000001h", 3'600'000'000'000},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& [text, ns] : cases) {
    Expected<nanoseconds> got = ParseDuration(text);
    // Stops at the first refused text, since got-> below needs a value. The error text is
    // evaluated only when the assertion fails.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
    EXPECT_EQ(got->count(), ns) << text;
  }
}

// A unit runs up to the next digit or point, which is why "3h-2m" complains about "h-" and "1 s"
// about " s". In "2562048h" the whole part exceeds 2^63 / 3600e9 = 2562047 and is refused before
// the multiplication can wrap. "9223372036854775808ns" gets through the loop at exactly 2^63 and
// fails only in the final check for values without a minus sign.
TEST(ParseDurationTest, FailsWithGoMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"3h-2m", R"(time: unknown unit "h-" in duration "3h-2m")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"18446744073709551616ns", R"(time: invalid duration "18446744073709551616ns")"},
      // The time package quotes with its own rule: non-ASCII and control
      // bytes as \x, DEL as is.
      {"1\u00b5x", R"(time: unknown unit "\xc2\xb5x" in duration "1\xc2\xb5x")"},
      {"1\xff", R"(time: unknown unit "\xff" in duration "1\xff")"},
      {"1\n", R"(time: unknown unit "\x0a" in duration "1\x0a")"},
      {"1\x7f", "time: unknown unit \"\x7f\" in duration \"1\x7f\""},
      {"1\"\\", R"(time: unknown unit "\"\\" in duration "1\"\\")"},
      {"\ufffd1s", R"(time: invalid duration "\xef\xbf\xbd1s")"},
  };
  for (const auto& [text, want] : cases) {
    Expected<nanoseconds> got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), want);
  }
}

// The fixed seed gives the same values on every run. Equality can be exact because the formatter
// never writes a fraction finer than one nanosecond.
TEST(ParseDurationTest, ReadsBackWhatFormatWrites) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 5000; ++i) {
    // Spread the values over every magnitude, including both extremes.
    const int shift = 1 + static_cast<int>(rng() % 63);
    // A shift of at least 1 keeps the value below 2^63, so the cast cannot turn it negative; a
    // shift of 63 leaves 0 or 1. Every third value is negated.
    const int64_t v = static_cast<int64_t>(rng() >> shift) * (i % 3 == 0 ? -1 : 1);
    const std::string text = FormatDuration(nanoseconds(v));
    Expected<nanoseconds> back = ParseDuration(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->count(), v) << text;
  }
  // The loop's largest magnitude is 2^63 - 1, so the minimum needs its own check.
  EXPECT_EQ(ParseDuration(FormatDuration(nanoseconds(kMin)))->count(), kMin);
}

}  // namespace
}  // namespace base
