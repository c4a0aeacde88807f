/*
 * Pins the exact texts for counts, bytes, cost and traffic, above all at the values where the unit
 * changes or rounding shows. One table runs each number through both abbreviating functions, since
 * their limits differ: 1000 for counts and 1024 for bytes.
 */
#include "desktop/internal/qm/session_texts.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SessionTextsTest, Abbreviations) {
  struct Case {
    std::int64_t n;
    const char* count;
    const char* bytes;
  };
  // The unit is chosen before rounding, so 999999 shows "1000.0k" and 1048575 bytes, at 1023.999
  // KiB, show "1024.0 KiB".
  const Case cases[] = {
      {-5, "-5", "-5 B"},
      {999, "999", "999 B"},
      {1023, "1.0k", "1023 B"},
      {1024, "1.0k", "1.0 KiB"},
      {1250, "1.2k", "1.2 KiB"},  // ties go to even
      {1536, "1.5k", "1.5 KiB"},
      {999999, "1000.0k", "976.6 KiB"},
      {1048575, "1.0M", "1024.0 KiB"},
      {1500000, "1.5M", "1.4 MiB"},
      {INT64_MAX, "9223372036854.8M", "8.0 EiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SessionAbbrevCount(c.n), c.count);
    EXPECT_EQ(SessionAbbrevBytes(c.n), c.bytes);
  }
}

TEST(SessionTextsTest, Lines) {
  EXPECT_EQ(SessionUsageTokensText({.Input = 1200, .Output = 300}), "tokens: 1.5k in 1.2k out 300");
  EXPECT_EQ(SessionUsageTokensText({.Reasoning = 40}), "tokens: 40 think 40");
  EXPECT_EQ(SessionUsageTokensText({.CacheRead = 1, .CacheWrite = 2}),
            "tokens: 3 cache-r 1 cache-w 2");
  EXPECT_EQ(SessionSpendTotalText(SessionUsage{.Output = 999}), "999 tokens");
  EXPECT_EQ(SessionSpendTotalText(std::nullopt), "");
  EXPECT_EQ(SessionSpendTokensText(std::nullopt), "tokens: not reported");
  EXPECT_EQ(SessionSpendCostText(std::nullopt), "cost: not reported");
  // The double nearest to 1.005 lies just below it, so two decimals give 1.00.
  EXPECT_EQ(SessionSpendCostText(SessionCost{.USD = 1.005}), "cost: $1.00 (estimated)");
  EXPECT_EQ(SessionNetworkText(std::nullopt), "network: not reported");
  // Reading is left false here, which adds the remark in brackets; the check below sets it and the
  // remark goes.
  EXPECT_EQ(SessionNetworkText(SessionNetwork{.BytesIn = 512, .BytesOut = 2048}),
            "network: recv 512 B sent 2.0 KiB (latest run: no reading)");
  EXPECT_EQ(SessionNetworkText(SessionNetwork{.Reading = true}), "network: recv 0 B sent 0 B");
}

}  // namespace
}  // namespace qm
