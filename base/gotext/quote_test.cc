#include "base/gotext/quote.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/gotext/unicode_print.h"

namespace base {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;  // as Go's strconv.Quote prints it
};

TEST(QuoteTest, MatchesGo) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {"say \"hi\" \\ 'there'", R"("say \"hi\" \\ 'there'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // C1 controls, no-break space and soft hyphen are not printable.
      {"\u0080\u009f\u00a0\u00ad", R"("\u0080\u009f\u00a0\u00ad")"},
      {"caf\u00e9 \u65e5\u672c\u8a9e \u0434\u0430",
       "\"caf\u00e9 \u65e5\u672c\u8a9e \u0434\u0430\""},
      {"e\u0301", "\"e\u0301\""},  // combining marks print
      // Line and paragraph separators, zero-width space, BOM, ideographic space.
      {"\u2028\u2029\u200b\ufeff\u3000", R"("\u2028\u2029\u200b\ufeff\u3000")"},
      {"\U0001F600\U0001F44D\U0001F3FD", "\"\U0001F600\U0001F44D\U0001F3FD\""},
      // A joined emoji keeps its variation selector but not the joiner.
      {"\u2764\ufe0f\u200d\U0001F525", "\"\u2764\ufe0f\\u200d\U0001F525\""},
      {"\U0001FAF8", "\"\U0001FAF8\""},  // added in Unicode 15.0
      {"\ue000\U000F0000\U0010FFFF", R"("\ue000\U000f0000\U0010ffff")"},
      {"\U000E0001", R"("\U000e0001")"},  // a tag character: format, not printed
      {"\ufffd", "\"\ufffd\""},           // a real U+FFFD is printable
      // Bytes that are not UTF-8 go out one by one.
      {"\xff", R"("\xff")"},
      {"a\xc3(b", R"("a\xc3(b")"},
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate half
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(QuoteTest, QuoteRuneMatchesGo) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'a', "'a'"},          {U'\'', R"('\'')"},        {U'"', R"('"')"},
      {U'\\', R"('\\')"},     {U'\n', R"('\n')"},        {0, R"('\x00')"},
      {0x7F, R"('\x7f')"},    {0xA0, R"('\u00a0')"},     {0x2028, R"('\u2028')"},
      {0x263A, "'\u263a'"},   {0x1F600, "'\U0001F600'"}, {0xE0001, R"('\U000e0001')"},
      {0xD800, "'\ufffd'"},    // not a code point
      {0x110000, "'\ufffd'"},  // past the last one
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(QuoteRune(r), want) << want;
}

TEST(QuoteTest, IsPrintFollowsGoCategories) {
  for (char32_t r : {U' ', U'~', U'\u00a1', U'\u0301', U'\u20ac', U'\uff01', U'\U0001F600',
                     U'\U0001FAF8', U'\U00020000'}) {
    EXPECT_TRUE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'\0', U'\t', char32_t{0x7F}, char32_t{0x85}, U'\u00a0', U'\u00ad', U'\u0378',
                     U'\u2028', U'\u200b', U'\ue000', U'\ufeff', U'\uffff', U'\U000E0001',
                     U'\U0010FFFF', char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

struct UnquoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, QuoteCutKeepsTheFirstBytesWholeCharactersOnly) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", 64, R"("short")"},
      {std::string(64, 'a'), 64, "\"" + std::string(64, 'a') + "\""},
      {std::string(65, 'a'), 64, "\"" + std::string(64, 'a') + "\"…"},
      // "é" is two bytes: a cut between them would leave a stray byte.
      {"ab\u00e9cd", 3, R"("ab")" + std::string("…")},
      {"line\nbreak", 5, R"("line\n")" + std::string("…")},
      {"", 0, R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteCut(c.in, c.max), c.want) << c.in;
}

TEST(UnquoteTest, ReadsGoLiterals) {
  const std::vector<UnquoteCase> cases = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("'")", "'"},
      {R"("\x41\101\u00e9\U0001F600")", "AA\u00e9\U0001F600"},
      {R"("\xff\377")", "\xff\xff"},  // \x and octal give raw bytes
      {R"("\u2028")", "\u2028"},
      {"\"\u65e5\u672c\"", "\u65e5\u672c"},
      // Broken UTF-8 inside double quotes decodes to U+FFFD, as in Go.
      {"\"\xff\"", "\ufffd"},
      {"\"a\\n\xff\"", "a\n\ufffd"},
      // Raw strings: nothing is unescaped, carriage returns are dropped.
      {"`a\\n\"b`", "a\\n\"b"},
      {"`a\r\nb\r`", "a\nb"},
      {"`\xff`", "\xff"},
      {"'a'", "a"},
      {R"('\'')", "'"},
      {R"('"')", "\""},
      {R"('\x80')", "\x80"},
      {R"('\u00e9')", "\u00e9"},
      {"'\u00e9'", "\u00e9"},
      {"'\U0001F600'", "\U0001F600"},
      {"'\xff'", "\ufffd"},
      {"''", ""},  // Go lets the empty character literal through
  };
  for (const UnquoteCase& c : cases) {
    Expected<std::string> got = Unquote(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(UnquoteTest, RefusesWhatGoRefuses) {
  const std::vector<std::string> bad = {
      "",
      "\"",
      "\"a",
      "a\"",
      "abc",
      "\"\\\"",     // the only quote is escaped
      "\"\\9\"",    // not an escape
      "\"\\19\"",   // octal needs three digits
      "\"\\400\"",  // octal above 255
      "\"\\x1!\"",
      "\"\\z\"",
      "\"\\'\"",          // \' only in character literals
      "'\\\"'",           // \" only in strings
      "\"\\ud800\"",      // surrogate
      "\"\\U00110000\"",  // past U+10FFFF
      "\"a\nb\"",         // raw newline
      "\"\\n\n\"",
      "'\n'",
      "'ab'",
      "\"a\"b\"",  // text after the closing quote
      "\"a\"x",
      "`abc`x",
      "`",
      "`abc",
      "'",
  };
  for (const std::string& s : bad) {
    Expected<std::string> got = Unquote(s);
    ASSERT_FALSE(got.has_value()) << s << " gave " << *got;
    EXPECT_TRUE(Is(got.error(), ErrSyntax));
    EXPECT_EQ(got.error().Text(), "invalid syntax");
  }
}

TEST(UnquoteTest, UndoesQuoteForAnyBytes) {
  // Quote writes broken bytes as \x escapes, which Unquote turns back into
  // the same bytes: the pair is lossless for every input.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> len(0, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::string s(len(rng), '\0');
    for (char& c : s) c = static_cast<char>(byte(rng));
    Expected<std::string> back = Unquote(Quote(s));
    ASSERT_TRUE(back.has_value()) << Quote(s);
    EXPECT_EQ(*back, s) << Quote(s);
  }
}

}  // namespace
}  // namespace base
