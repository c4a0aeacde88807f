/*
 * Checks the JSON writer mostly by round trips: documents are built in memory, written, and then
 * compared with exact text or parsed back and compared as values. Number texts and very deep
 * documents send ToJSON down its own writer instead of the library's, so strings with bad bytes
 * are tried on both paths. The escaping tests check the exact bytes first and then that the parsed
 * value is unchanged.
 */
#include "base/json/write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json/number.h"
#include "base/json/parse.h"

namespace base {
namespace {

using nlohmann::json;

TEST(ToJSONTest, Compact) {
  // The input has b before a; the library keeps object keys sorted, so a is written first.
  EXPECT_EQ(ToJSON(json::parse(R"({ "b": [1, "x", null], "a": {"c": true} })")),
            R"({"a":{"c":true},"b":[1,"x",null]})");
  EXPECT_EQ(ToJSON(json("tab\there \"q\" \x01")), R"("tab\there \"q\" \u0001")");
}

TEST(ToJSONTest, InvalidUTF8BecomesReplacementCharacter) {
  // Each bad byte is invalid in its own way: E9 and C3 start sequences that the string ends before
  // completing, and FF never occurs in UTF-8. One of them is in a key, since keys must be repaired
  // too.
  json doc = {{"path", "/home/u/caf\xe9"}, {"bad\xff key", {"ok", "\xc3"}}};
  std::string text;
  ASSERT_NO_THROW(text = ToJSON(doc));
  auto back = ParseJSON(text);  // the parser refuses invalid UTF-8
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ((*back)["path"], "/home/u/caf\uFFFD");
  EXPECT_EQ((*back)["bad\uFFFD key"][1], "\uFFFD");
  // Valid text is left alone.
  EXPECT_EQ(ToJSON(json("caf\u00e9 \u2028")), "\"caf\u00e9 \u2028\"");
}

TEST(ToJSONTest, NumbersKeptAsTextAreWrittenAsTheirLiteral) {
  // Neither number survives as a double or a 64-bit integer: 1.50 would lose its last zero and the
  // 30-digit one its low digits.
  json doc = {{"n", MakeNumberText("1.50").value()},
              {"list", {MakeNumberText("123456789012345678901234567890").value(), "s", 2}}};
  std::string text = ToJSON(doc);
  EXPECT_EQ(text, R"({"list":[123456789012345678901234567890,"s",2],"n":1.50})");
  // Parsing with numbers kept as text gives values of the same form as those in doc, so they
  // compare equal.
  auto back = ParseJSON(text, {.numbers = Numbers::kText}).value();
  EXPECT_EQ(back["n"], doc["n"]);
  EXPECT_EQ(back["list"][0], doc["list"][0]);

  // The same care for strings as on the plain path.
  doc["k\xff\""] = "\xfe";
  // The document still holds number texts, so this goes through the slower writer, with a bad byte
  // and a quote in the key.
  EXPECT_EQ(ParseJSON(ToJSON(doc)).value()["k\uFFFD\""], "\uFFFD");
}

// A document built in memory may nest deeper than any parse allows;
// nlohmann's recursive dump would run off the end of the stack.
TEST(ToJSONTest, DeepDocumentsAreWrittenWithoutRecursion) {
  const int kDepth = 100'000;
  for (bool objects : {false, true}) {
    json doc = objects ? json::object() : json::array();
    json* inner = &doc;
    // Starting at 1 adds kDepth - 1 containers below the root. The innermost is then replaced by
    // the array, which is why the wanted text has kDepth - 1 openings and as many closings around
    // it.
    for (int i = 1; i < kDepth; ++i) {
      if (objects) {
        json& child = (*inner)["k"] = json::object();
        inner = &child;
      } else {
        inner->push_back(json::array());
        inner = &inner->back();
      }
    }
    *inner = json::array({1, "x"});
    std::string want;
    for (int i = 1; i < kDepth; ++i) want += objects ? "{\"k\":" : "[";
    want += "[1,\"x\"]";
    want += std::string(kDepth - 1, objects ? '}' : ']');
    EXPECT_EQ(ToJSON(doc), want) << (objects ? "objects" : "arrays");
  }
}

TEST(EscapeForScriptTest, RewritesOnlyTheScriptBreakingSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In the case with the backslashes, the escaped pair stays as it is and only the "<" after it
  // changes, so the text still reads back as a backslash and "<". E2 A8 80 holds the bytes of
  // U+2028 in another order and must be kept.
  for (const Case& c : std::initializer_list<Case>{
           {R"("</script><b>&amp;")", R"("\u003c/script\u003e\u003cb\u003e\u0026amp;")"},
           {"\"a\xE2\x80\xA8z\xE2\x80\xA9\"", R"("a\u2028z\u2029")"},
           // Neighbours of U+2028: U+2027, U+202A, and a truncated sequence.
           {"\"\xE2\x80\xA7\xE2\x80\xAA\"", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
           {"\"\xE2\x80", "\"\xE2\x80"},
           {"\"\xE2\xA8\x80\"", "\"\xE2\xA8\x80\""},
           {R"({"a":[1,true,null,"\\<"]})", R"({"a":[1,true,null,"\\\u003c"]})"},
           {"", ""},
       }) {
    EXPECT_EQ(EscapeForScript(c.in), c.out) << c.in;
  }
}

TEST(EscapeForScriptTest, KeepsTheValue) {
  // The value under "<k>" is a literal backslash followed by u003c. ToJSON doubles the backslash,
  // so parsing must give that text back and not "<".
  json doc = {{"html", "<a href='x?a=1&b=2'>\u2028\u2029</a>"}, {"<k>", "\\u003c"}};
  std::string escaped = EscapeForScript(ToJSON(doc));
  EXPECT_EQ(escaped.find_first_of("<>&"), std::string::npos);
  EXPECT_EQ(escaped.find("\u2028"), std::string::npos);
  EXPECT_EQ(ParseJSON(escaped).value(), doc);
}

}  // namespace
}  // namespace base
