/*
 * Pins how broken UTF-8 is decoded, encoded and validated. The decoding table sits on the edges of
 * the accepted byte ranges, where a wrong bound would show first.
 */
#include "base/gotext/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(DecodeRuneTest, FollowsGoOnBrokenInput) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  const std::vector<Case> cases = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\u00e9x", 0xE9, 2},
      {"\u20ac", 0x20AC, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\ufffd", kRuneError, 3},  // a real U+FFFD is three bytes wide
      {"\x80", kRuneError, 1},
      {"\xc1\xbf", kRuneError, 1},          // overlong
      {"\xe0\x9f\xbf", kRuneError, 1},      // overlong
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},  // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // cut short
      {"\xe2\x82x", kRuneError, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune d = DecodeRune(c.in);
    // PrintToString escapes unprintable bytes, so a failure on broken input still names it
    // readably.
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.width, c.width) << testing::PrintToString(c.in);
  }
}

TEST(AppendRuneTest, EncodesAndReplacesInvalid) {
  std::string out;
  // The elements of a braced list in a range-for must share one type, hence the explicit char32_t
  // values.
  for (char32_t r : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800},
                     char32_t{0x110000}}) {
    AppendRune(out, r);
  }
  EXPECT_EQ(out, "a\u00e9\u20ac\U0001F600\ufffd\ufffd");
  // Holds despite the two replacements: an encoded U+FFFD is three bytes wide, while a broken byte
  // decodes with width one.
  EXPECT_TRUE(ValidUTF8(out));
  EXPECT_FALSE(ValidUTF8("ok\xff"));
}

}  // namespace
}  // namespace base
