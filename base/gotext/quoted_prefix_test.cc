#include "base/gotext/quoted_prefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/gotext/quote.h"

namespace base {
namespace {

// Go's own list of well-formed literals: followed by text made of every
// quoting character but the literal's own, the prefix must be the literal.
TEST(QuotedPrefixTest, FindsEveryWellFormedLiteral) {
  const std::vector<std::string> literals = {
      R"("")",
      R"("a")",
      R"("abc")",
      "\"\u263a\"",
      R"("hello world")",
      R"("\xFF")",
      R"("\377")",
      R"("\u1234")",
      R"("\U00010111")",
      R"("\U0001011111")",
      R"("\a\b\f\n\r\t\v\\\"")",
      R"("'")",
      R"('a')",
      "'\u2639'",
      R"('\a')",
      R"('\x10')",
      R"('\377')",
      R"('\u1234')",
      R"('\U00010111')",
      R"('\t')",
      R"(' ')",
      R"('\'')",
      R"('"')",
      "``",
      "`a`",
      "`\\xFF`",
      "`\\`",
      "`\n`",
      "`\t`",
      "`a\rb`",
      "\"\xff\"",  // a broken byte passes as one character
      "'\xff'",
      "''",  // Go takes an empty character literal; its value is empty
  };
  for (const std::string& literal : literals) {
    std::string suffix = "\n\r\\\"`'";
    suffix.erase(suffix.find(literal[0]), 1);
    const std::string in = literal + suffix;
    Expected<std::string_view> got = QuotedPrefix(in);
    ASSERT_TRUE(got.has_value()) << literal;
    EXPECT_EQ(*got, literal);
    EXPECT_TRUE(Unquote(*got).has_value()) << literal;
  }
}

TEST(QuotedPrefixTest, StopsAtTheClosingQuoteOrRefuses) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nullopt: ErrSyntax
  };
  const std::vector<Case> cases = {
      {R"("lab": not reachable)", R"("lab")"},
      {R"("a\"b" rest)", R"("a\"b")"},
      {R"("a\\" rest")", R"("a\\")"},
      {"`raw\\` \"more\"", "`raw\\`"},
      {"'x' 'y'", "'x'"},
      {"", std::nullopt},
      {"\"", std::nullopt},
      {"\"open", std::nullopt},
      {"`open", std::nullopt},
      {"lab: not reachable", std::nullopt},
      {"b\"", std::nullopt},
      {R"("\")", std::nullopt},
      {R"("\9")", std::nullopt},
      {R"("\19")", std::nullopt},
      {R"("\129")", std::nullopt},
      {R"("\400")", std::nullopt},  // octal past one byte
      {R"('\')", std::nullopt},
      {R"('ab')", std::nullopt},
      {R"("\x1!")", std::nullopt},
      {R"("\U12345678")", std::nullopt},
      {R"("\udead")", std::nullopt},  // a surrogate
      {R"("\z")", std::nullopt},
      {R"("\'")", std::nullopt},  // only the literal's own quote escapes
      {R"('\"')", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {"'\n'", std::nullopt},
      {"\"\\\n\"", std::nullopt},
  };
  for (const Case& c : cases) {
    Expected<std::string_view> got = QuotedPrefix(c.in);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_TRUE(Is(got.error(), ErrSyntax));
    }
  }
}

}  // namespace
}  // namespace base
