/*
 * Checks the URL escaping against fixed tables of expected text and against random bytes. The
 * tables pin where the path and query forms differ, the exact error messages and the order of
 * encoded pairs. The random test needs no expected text: it only asks that decoding undoes
 * encoding.
 */
#include "base/gotext/url_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace base {
namespace {

struct EscapeCase {
  std::string in;
  std::string path;   // url.PathEscape
  std::string query;  // url.QueryEscape
};

TEST(UrlEscapeTest, PathAndQueryDifferAsInGo) {
  const std::vector<EscapeCase> cases = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {" /?#&=+%", "%20%2F%3F%23&=+%25", "+%2F%3F%23%26%3D%2B%25"},
      {"$&+,/:;=?@", "$&+%2C%2F:%3B=%3F@", "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
      {"!*'()[]{}|\\^`\"<>", "%21%2A%27%28%29%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E",
       "%21%2A%27%28%29%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
      {"caf\u00e9 \u65e5", "caf%C3%A9%20%E6%97%A5", "caf%C3%A9+%E6%97%A5"},
      {std::string("\0\t\n\x7f\xff", 5), "%00%09%0A%7F%FF", "%00%09%0A%7F%FF"},
      {"ns/name with space", "ns%2Fname%20with%20space", "ns%2Fname+with+space"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

// Only a literal "+" depends on the mode. One that comes from "%2B" stays a plus in the query form
// too, since decoded bytes are not looked at again. Hex digits are accepted in either case, even
// mixed within one escape as in "%c3%A9".
TEST(UrlEscapeTest, UnescapeTreatsPlusByMode) {
  EXPECT_EQ(PathUnescape("a+b%20c").value(), "a+b c");
  EXPECT_EQ(QueryUnescape("a+b%20c").value(), "a b c");
  EXPECT_EQ(PathUnescape("%c3%A9%2f").value(), "\u00e9/");
  EXPECT_EQ(QueryUnescape("%2B%2b").value(), "++");
  EXPECT_EQ(PathUnescape("").value(), "");
  // The expected string is built with a length, because a "\0" literal would be read as a C string
  // and compare as empty.
  EXPECT_EQ(PathUnescape("%00").value(), std::string(1, '\0'));
}

TEST(UrlEscapeTest, BadEscapesFailWithGoMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%", R"(invalid URL escape "%")"},
      {"a%4", R"(invalid URL escape "%4")"},
      {"%zz", R"(invalid URL escape "%zz")"},
      {"%zzzz", R"(invalid URL escape "%zz")"},  // at most three bytes are named
      {"%4g1", R"(invalid URL escape "%4g")"},
      {"ok%41then%", R"(invalid URL escape "%")"},
      {"%\xc3\xa9", "invalid URL escape \"%\u00e9\""},
      {"%a\xc3\xa9", R"(invalid URL escape "%a\xc3")"},  // cut inside a rune
  };
  for (const auto& [in, want] : cases) {
    // Both decoders share one signature, so a pair of function pointers runs each case through
    // both; the messages do not depend on the mode.
    for (auto* unescape : {&PathUnescape, &QueryUnescape}) {
      Expected<std::string> got = unescape(in);
      // ASSERT rather than EXPECT: error() below may be read only when there is no value.
      ASSERT_FALSE(got.has_value()) << in;
      EXPECT_EQ(got.error().Text(), want);
    }
  }
}

TEST(UrlEscapeTest, UnescapeUndoesEscape) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 10);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::string s(len(rng), '\0');
    // Draws from all 256 byte values, so NUL, "%", "+" and broken UTF-8 turn up as well. A length
    // of 0 covers the empty string.
    for (char& c : s) c = static_cast<char>(byte(rng));
    EXPECT_EQ(PathUnescape(PathEscape(s)).value(), s);
    EXPECT_EQ(QueryUnescape(QueryEscape(s)).value(), s);
  }
}

TEST(EncodeQueryTest, SortsNamesAndKeepsValueOrder) {
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"limit", "500"}, {"continue", "tok/en=="}}),
            "continue=tok%2Fen%3D%3D&limit=500");
  // Values are given out of order on purpose: "z" stays before "y" and "2" before "1", which a
  // sort on whole pairs would swap.
  EXPECT_EQ(EncodeQuery({{"b", "2"}, {"a", "z"}, {"b", "1"}, {"a", "y"}}), "a=z&a=y&b=2&b=1");
  // Byte order: upper case before lower case, and non-ASCII last.
  EXPECT_EQ(EncodeQuery({{"\u00e9", "1"}, {"a", "2"}, {"B", "3"}, {"", "4"}}),
            "=4&B=3&a=2&%C3%A9=1");
  EXPECT_EQ(EncodeQuery({{"label selector", "app in (a,b)"}, {"empty", ""}}),
            "empty=&label+selector=app+in+%28a%2Cb%29");
}

}  // namespace
}  // namespace base
