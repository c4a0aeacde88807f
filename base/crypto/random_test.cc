#include "base/crypto/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(RandomTest, BytesHaveTheAskedLengthAndDiffer) {
  Expected<std::string> a = RandomBytes(32);
  Expected<std::string> b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  Expected<std::string> none = RandomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(RandomTest, Uint64StaysInTheClosedRangeAndReachesBothEnds) {
  Expected<std::uint64_t> zero = RandomUint64(0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);

  // Eight values drawn 2000 times each: every one, the ends included, shows up.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    Expected<std::uint64_t> v = RandomUint64(7);
    ASSERT_TRUE(v);
    ASSERT_LE(*v, 7u);
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 8u);

  // The full range takes the path without rejection.
  ASSERT_TRUE(RandomUint64(UINT64_MAX));
}

TEST(RandomTest, Uint64HasNoModuloBias) {
  // For a range of two thirds of 2^64, a plain draw modulo the range lands in
  // the lower half of the range two times in three; an unbiased draw, half
  // the time.
  const std::uint64_t range = 0xAAAAAAAAAAAAAAAAu;
  const int draws = 4000;
  int lower = 0;
  for (int i = 0; i < draws; ++i) {
    Expected<std::uint64_t> v = RandomUint64(range - 1);
    ASSERT_TRUE(v);
    if (*v < range / 2) ++lower;
  }
  // Unbiased: 2000 with a standard deviation near 32; biased: about 2667.
  EXPECT_GT(lower, 1800);
  EXPECT_LT(lower, 2200);
}

TEST(RandomTest, TextFormsUseTheirAlphabetAndLength) {
  struct Case {
    const char* name;
    Expected<std::string> (*make)(std::size_t);
    std::size_t bytes;
    std::size_t want_len;
    std::string alphabet;
  };
  const std::string hex = "0123456789abcdef";
  const std::string url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::vector<Case> cases = {
      {"hex", RandomHex, 16, 32, hex},     {"hex empty", RandomHex, 0, 0, hex},
      {"token", RandomToken, 32, 43, url}, {"token 1", RandomToken, 1, 2, url},
      {"token 3", RandomToken, 3, 4, url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<std::string> s = c.make(c.bytes);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->size(), c.want_len);
    EXPECT_EQ(s->find_first_not_of(c.alphabet), std::string::npos) << *s;
  }
}

TEST(RandomTest, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("ticket", "ticket"));
  EXPECT_FALSE(ConstantTimeEquals("ticket", "ticker"));
  EXPECT_FALSE(ConstantTimeEquals("ticket", "ticket2"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace base
