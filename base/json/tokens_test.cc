/*
 * Checks the token reader by running short texts through it and comparing what comes out as plain
 * strings. Trickle plays the byte source and cuts the text into small reads, and Tokens calls Next
 * until the end token or the first error and writes each result as one string. A wanted list
 * therefore holds the tokens that came before an error as well as the error. The last test drives
 * the reader directly, because it needs a very deep text and a source that fails.
 */
#include "base/json/tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace base {
namespace {

// Hands out text a few bytes at a time, so tokens straddle refills.
ByteSource Trickle(std::string text, std::size_t step) {
  // The position sits behind a shared pointer because the lambda is not mutable: it can't change a
  // captured number, but it can change what the pointer leads to. Copies of the source also share
  // one position.
  auto at = std::make_shared<std::size_t>(0);
  return [text = std::move(text), step, at](std::span<char> buf) -> Expected<std::size_t> {
    // The smallest of the step, the room in the buffer and the bytes left. For "1e400" in steps of
    // 3 the reads give 3, 2 and then 0, and that 0 is how a source signals the end of the input.
    std::size_t n = std::min({step, buf.size(), text.size() - *at});
    std::copy_n(text.data() + *at, n, buf.data());
    *at += n;
    return n;
  };
}

// Every token of text as "kind:text", or "error: ..." at the first error.
std::vector<std::string> Tokens(const std::string& text, std::size_t step = 3,
                                std::size_t keep = 100) {
  JSONTokens tokens(Trickle(text, step));
  std::vector<std::string> out;
  // The bound ends the test even if the reader were to give tokens forever; the wanted lists are
  // far shorter.
  for (int i = 0; i < 100; ++i) {
    Expected<JSONToken> t = tokens.Next(keep);
    if (!t) {
      // The message goes in whole, so a case also pins the offset it names.
      out.push_back("error: " + t.error().Text());
      return out;
    }
    std::string shown = std::to_string(t->kind);
    // Kinds print as their enum number, so a string a shows as "4:a" and an opening brace as "0".
    if (t->kind == JSONToken::kString || t->kind == JSONToken::kNumber) shown += ":" + t->text;
    if (t->truncated) shown += "...";
    out.push_back(shown);
    if (t->kind == JSONToken::kEnd) return out;
  }
  return out;
}

TEST(JSONTokensTest, ReadsDocuments) {
  using V = std::vector<std::string>;
  const std::string obj = std::to_string(JSONToken::kBeginObject);
  const std::string end_obj = std::to_string(JSONToken::kEndObject);
  const std::string arr = std::to_string(JSONToken::kBeginArray);
  const std::string end_arr = std::to_string(JSONToken::kEndArray);
  const std::string str = std::to_string(JSONToken::kString);
  const std::string num = std::to_string(JSONToken::kNumber);
  const std::string end = std::to_string(JSONToken::kEnd);
  struct Case {
    std::string text;
    V want;
  };
  const std::vector<Case> cases = {
      {"", {end}},
      {" {\"a\" : [1, -2.5e+10, true,false ,null], \"b\":{}}\n",
       {obj, str + ":a", arr, num + ":1", num + ":-2.5e+10", std::to_string(JSONToken::kTrue),
        std::to_string(JSONToken::kFalse), std::to_string(JSONToken::kNull), end_arr, str + ":b",
        obj, end_obj, end_obj, end}},
      // Too large for a double, and kept as written.
      {"1e400", {num + ":1e400", end}},
      {R"("a\"\\\/\b\n\u00e9\ud83d\ude00\ud800x")",
       {str + ":a\"\\/\b\n\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx", end}},
      {"[] {}", {arr, end_arr, obj, end_obj, end}},
      {"{\"a\":1", {obj, str + ":a", num + ":1", "error: unexpected end of JSON input"}},
      {"\"abc", {"error: unexpected end of JSON input"}},
      {"[1,]",
       {arr, num + ":1",
        "error: invalid character ']' looking for the beginning of a value at offset 3"}},
      {"{\"a\" 1}",
       {obj, str + ":a", "error: invalid character '1' after a member name at offset 5"}},
      {"{1:2}",
       {obj,
        "error: invalid character '1' looking for the beginning of a member name at offset 1"}},
      {"[1 2]",
       {arr, num + ":1", "error: invalid character '2' after an array element at offset 3"}},
      {"01", {num + ":0", num + ":1", end}},
      {"-", {"error: unexpected end of JSON input"}},
      {"1.", {"error: unexpected end of JSON input"}},
      {"tru", {"error: unexpected end of JSON input"}},
      {"nul!", {"error: invalid character '!' in a literal at offset 3"}},
      {"\"a\tb\"", {"error: invalid character byte 9 in a string at offset 2"}},
      {"\"\\x\"", {"error: invalid character 'x' in a string escape at offset 2"}},
      {"\"\\u12g4\"", {"error: invalid character 'g' in a \\u escape at offset 5"}},
  };
  for (const Case& c : cases) {
    // A step of 1 puts a refill between any two bytes, 3 puts some inside tokens, and 1000
    // delivers each text in one read. The result must not depend on the step.
    for (std::size_t step : {1u, 3u, 1000u}) {
      EXPECT_EQ(Tokens(c.text, step), c.want) << c.text << " in steps of " << step;
    }
  }
}

// Long strings are scanned many bytes at a time: an escape, a quote or a
// control byte is found wherever it falls in such a run, and bytes of 0x80
// and up stand for themselves.
TEST(JSONTokensTest, LongStringsMeetTheirSpecialBytesAnywhere) {
  const std::string plain(40, 'a');
  const std::string str = std::to_string(JSONToken::kString);
  // The upper bound is included, so the special byte also lands right before the closing quote.
  // The longest text here is 44 bytes, so steps of 64 deliver it in one read and no refill cuts
  // the run short.
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const std::string before = plain.substr(0, at), after = plain.substr(at);
    SCOPED_TRACE(at);
    EXPECT_EQ(Tokens("\"" + before + "\\n" + after + "\"", 64)[0],
              str + ":" + before + "\n" + after);
    EXPECT_EQ(Tokens("\"" + before + "\xc3\xa9" + after + "\"", 64)[0],
              str + ":" + before + "\xc3\xa9" + after);
    // Here the closing quote is the byte that moves; at 0 the string is empty and shows as the
    // kind and a colon.
    EXPECT_EQ(Tokens("\"" + before + "\"", 64)[0], str + ":" + before);
    // Only the start of the message is compared, as the offset in it changes with each round.
    EXPECT_EQ(Tokens("\"" + before + "\x1f" + after + "\"", 64)[0].rfind("error: ", 0), 0u);
  }
}

TEST(JSONTokensTest, KeepsOnlyWhatItIsAsked) {
  const std::string num = std::to_string(JSONToken::kNumber);
  const std::string str = std::to_string(JSONToken::kString);
  const std::string end = std::to_string(JSONToken::kEnd);
  // The rest of a cut string or number is still consumed: the number and the end token follow as
  // usual.
  EXPECT_EQ(Tokens("\"abcdef\" 123456", 2, 3),
            (std::vector<std::string>{str + ":abc...", num + ":123...", end}));
  // With nothing kept, the text is empty but the token is still marked as truncated.
  EXPECT_EQ(Tokens("\"abc\"", 2, 0), (std::vector<std::string>{str + ":...", end}));
}

TEST(JSONTokensTest, BoundsNestingAndStaysFailed) {
  // One bracket more than the limit. The loop below makes one call per bracket and stops at the
  // first failure, so the last bracket is the latest point where the error can come.
  JSONTokens deep(Trickle(std::string(JSONTokens::kMaxDepth + 1, '['), 4096));
  Expected<JSONToken> t;
  for (std::size_t i = 0; i <= JSONTokens::kMaxDepth; ++i) {
    t = deep.Next();
    if (!t) break;
  }
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "nesting deeper than 10000 levels");
  // The error must stick: a further call fails too instead of going on with the input.
  EXPECT_FALSE(deep.Next());

  // An error from the source has to come through with its own text.
  JSONTokens broken([](std::span<char>) -> Expected<std::size_t> { return Fail("disk gone"); });
  EXPECT_EQ(broken.Next().error().Text(), "disk gone");
}

}  // namespace
}  // namespace base
