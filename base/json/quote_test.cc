#include "base/json/quote.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/json/write.h"

namespace base {
namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendQuoted(text, out);
  return out;
}

TEST(AppendQuotedTest, EscapesAndReplacements) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
      {"</script>&", "\"</script>&\""},
      // Broken UTF-8: a stray continuation byte, a cut sequence before a
      // plain byte and at the end, an overlong form, a surrogate.
      {"a\x80z", "\"a\xef\xbf\xbdz\""},
      {"\xe2\x82z", "\"\xef\xbf\xbdz\""},
      {"z\xf0\x9f\x98", "\"z\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

// The fast writer must write the very bytes the general JSON writer writes,
// broken input included: documents are compared and stored as text.
TEST(AppendQuotedTest, MatchesTheGeneralWriterOnRandomBytes) {
  std::mt19937 rng(24);
  // Bytes around the edges that matter: ASCII, controls, leads and
  // continuations of every length.
  const std::string alphabet =
      "a\"\\\n\x01\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe1\xed\xee\xef\xf0\xf1\xf4\xf5\xff";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(rng); i > 0; --i) text += alphabet[pick(rng)];
    ASSERT_EQ(Quoted(text), ToJSON(nlohmann::json(text))) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace base
