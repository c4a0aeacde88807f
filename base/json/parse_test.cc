/*
 * Exercises the parser through its public functions: what counts as one document, how errors read,
 * what on_string sees, how numbers are stored and where nesting is cut off. Values are compared
 * with nlohmann's own parse or with the text ToJSON writes. Long and deeply nested inputs are
 * built in code, so that they cross the parser's size and depth limits.
 */
#include "base/json/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/write.h"

namespace base {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseJSONTest, AcceptsOneDocumentWithSpaceAround) {
  auto doc = ParseJSON(" \n\t{\"a\": [1, \"x\", null, true]}\r\n ");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(*doc, json::parse(R"({"a":[1,"x",null,true]})"));
}

TEST(ParseJSONTest, RefusesDataAfterTheDocument) {
  // In each text a complete value comes first. "01" belongs here because the number ends after the
  // 0, which leaves the 1 as trailing data.
  for (const char* text : {"{} x", "{}{}", "1 2", "\"a\" \"b\"", "[1]]", "12x", "01", "null,",
                           "{} //", "true false"}) {
    auto doc = ParseJSON(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_TRUE(Is(doc.error(), ErrDataAfterDocument)) << text;
    EXPECT_EQ(doc.error().Text(), "invalid json: data after the document") << text;
  }
}

TEST(ParseJSONTest, SyntaxErrorsSayWhatAndWhere) {
  // Here the error comes before the outermost value is complete, so it must not pass for trailing
  // data. "1e400" is well formed but overflows a double, and is reported the same way.
  for (const char* text : {"", "   ", "{", "tru", "[1,]", "{\"a\":1,}", "\"a\xff\"", "{'a':1}",
                           "[1 2]", "\"\\x\"", "1.", "-", "\"\\ud800\"", "1e400"}) {
    auto doc = ParseJSON(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_FALSE(Is(doc.error(), ErrDataAfterDocument)) << text;
    EXPECT_THAT(doc.error().Text(), StartsWith("invalid json: ")) << text;
    EXPECT_THAT(doc.error().Text(), Not(HasSubstr("[json.exception"))) << text;
  }
  // On the second line the space is column 1 and "tru" fills 2 to 4, so the literal fails at the
  // bracket in column 5.
  EXPECT_THAT(ParseJSON("[1,\n tru]").error().Text(), HasSubstr("line 2, column 5"));
}

TEST(ParseJSONTest, RefusesANulByteWhereverItStands) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal; as plain C strings these would be cut at the
  // NUL and the test would miss it.
  for (std::string_view text : {"{}\0garbage"sv, "\0{}"sv, "{\"a\":\"x\0y\"}"sv, "[1,\0 2]"sv}) {
    auto doc = ParseJSON(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_THAT(doc.error().Text(), HasSubstr("NUL byte")) << text;
    // Even "{}" followed by a NUL is refused rather than returned with more set.
    bool more = false;
    EXPECT_FALSE(ParseFirstJSON(text, &more).has_value()) << text;
  }
}

TEST(ParseJSONTest, RepeatedKeyKeepsTheLastValue) {
  EXPECT_EQ(ParseJSON(R"({"a":1,"a":2})").value(), json::parse(R"({"a":2})"));
}

TEST(ParseJSONTest, OnStringSeesKeysAndStringsInTextOrderAndMayReplaceThem) {
  std::vector<std::string> seen;
  ParseOptions options;
  options.on_string = [&](std::string& s) {
    // Records the string before replacing it, so seen holds "old" twice: once for the array
    // element and once for the key.
    seen.push_back(s);
    if (s == "old") s = "new";
  };
  // The key is escaped in the text but reaches the callback as "kA". Numbers do not pass through
  // it.
  auto doc = ParseJSON(R"({"k\u0041":["old",{"old":"x"}],"n":1})", options);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(*doc, json::parse(R"({"kA":["new",{"new":"x"}],"n":1})"));
  EXPECT_EQ(seen, (std::vector<std::string>{"kA", "old", "old", "x", "n"}));
}

// Long texts have their long plain strings set aside before parsing; the
// document, the strings on_string sees and the error places must not change.
TEST(ParseJSONTest, LongTextsParseAsTheyAreWritten) {
  // 70000 bytes exceed both the 64 KiB from which a text has its strings set aside and the 4096
  // bytes that make a string long.
  const std::string bulk(70000, 'Q');
  // The bulk appears as a key, as a plain value, after an escaped quote and after a non-ASCII
  // letter. Short strings stand between them, so a miscount of strings would put the bulk back in
  // the wrong place.
  const std::string text = R"({"id":7,")" + bulk + R"(":["short",")" + bulk + R"(","a\")" + bulk +
                           R"(","é)" + bulk + R"("],"n":null})";
  std::vector<std::string> seen;
  ParseOptions options;
  options.on_string = [&](std::string& s) { seen.push_back(s.substr(0, 8)); };
  auto doc = ParseJSON(text, options);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(*doc, json::parse(text));
  // Eight bytes are kept of each string; "é" takes two in UTF-8, which leaves room for six
  // letters.
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "QQQQQQQQ", "short", "QQQQQQQQ", "a\"QQQQQQ",
                                            "é" + std::string(6, 'Q'), "n"}));

  // The bad literal is noticed at the closing brace, the last byte, so the column equals the size
  // of the text. A column taken from the shortened text would be far smaller, hence the second
  // parse of the whole.
  const std::string broken = R"({"a":")" + bulk + R"(","b":tru})";
  auto failed = ParseJSON(broken);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Text(), HasSubstr("column " + std::to_string(broken.size())));
}

TEST(ParseFirstJSONTest, ReportsWhetherMoreFollows) {
  struct Case {
    const char* text;
    json want;
    bool more;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{\"a\":1}", json{{"a", 1}}, false},
           {"{\"a\":1} \n ", json{{"a", 1}}, false},
           {"{\"a\":1} garbage", json{{"a", 1}}, true},
           {"{\"a\":1}{\"b\":2}", json{{"a", 1}}, true},
           {"[1] ]", json{1}, true},
           {"12x", json(12), true},
           {"\"s\"\"t\"", json("s"), true},
       }) {
    // Starts as the opposite of the expected answer, so a parse that leaves it unset fails the
    // test.
    bool more = !c.more;
    auto doc = ParseFirstJSON(c.text, &more);
    ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().Text();
    EXPECT_EQ(*doc, c.want) << c.text;
    EXPECT_EQ(more, c.more) << c.text;
  }
}

TEST(ParseFirstJSONTest, AnIncompleteFirstDocumentIsAnError) {
  bool more = false;
  // A sound second document, as in the last text, does not make up for a broken first one.
  for (const char* text : {"{\"a\":", "[1, {]", "", "{\"a\" 1} {}"}) {
    auto doc = ParseFirstJSON(text, &more);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_FALSE(Is(doc.error(), ErrDataAfterDocument)) << text;
  }
}

TEST(ParseJSONTest, NumbersInEachForm) {
  struct Case {
    const char* text;
    Numbers form;
    std::string written;  // ToJSON of the parsed value
  };
  // "-0" in the text form needs care in the parser: it arrives as an integer zero without its
  // sign, whereas "-0.0" arrives as a float together with its literal.
  for (const Case& c : std::initializer_list<Case>{
           // Native: integers exact up to uint64, beyond that the nearest double.
           {"12345678901234567890", Numbers::kNative, "12345678901234567890"},
           {"-9223372036854775808", Numbers::kNative, "-9223372036854775808"},
           {"-9223372036854775809", Numbers::kNative, "-9.223372036854776e+18"},
           {"1.50", Numbers::kNative, "1.5"},
           {"2.0", Numbers::kNative, "2.0"},
           // Float: the nearest double, integral values written as integers.
           {"9007199254740993", Numbers::kFloat, "9007199254740992"},
           {"12345678901234567890", Numbers::kFloat, "1.2345678901234567e+19"},
           {"2.0", Numbers::kFloat, "2"},
           {"1E+2", Numbers::kFloat, "100"},
           {"-0", Numbers::kFloat, "0"},
           {"0.1", Numbers::kFloat, "0.1"},
           // Text: exactly as written.
           {"123456789012345678901234567890", Numbers::kText, "123456789012345678901234567890"},
           {"1.50", Numbers::kText, "1.50"},
           {"1E+2", Numbers::kText, "1E+2"},
           {"-0", Numbers::kText, "-0"},
           {"-0.0", Numbers::kText, "-0.0"},
           {"0", Numbers::kText, "0"},
           {"-17", Numbers::kText, "-17"},
       }) {
    auto doc = ParseJSON(c.text, {.numbers = c.form});
    ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().Text();
    // Compares written text because nlohmann's equality takes 2 and 2.0 for the same value.
    EXPECT_EQ(ToJSON(*doc), c.written) << c.text << " form " << static_cast<int>(c.form);
  }
}

TEST(ParseJSONTest, TextFormKeepsEveryNumberOfADocument) {
  // 18446744073709551616 is 2^64, one more than uint64 holds. The keys are in alphabetical order
  // because nlohmann::json sorts them; otherwise the output could not equal the input.
  const std::string text =
      R"({"a":[1.0,-0,1e5,{"b":18446744073709551616}],"c":-1.25E-3,"d":"1.0"})";
  auto doc = ParseJSON(text, {.numbers = Numbers::kText});
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(ToJSON(*doc), text);
  EXPECT_TRUE((*doc)["d"].is_string());
}

// Nested(2) is "[[]]": the innermost array is empty and counts as a level.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJSONTest, DepthLimit) {
  EXPECT_TRUE(ParseJSON(Nested(5), {.max_depth = 5}).has_value());
  // Objects and arrays count alike: two objects, two arrays and the empty object make five levels.
  // The refused variant below puts one more object inside the last.
  EXPECT_TRUE(ParseJSON(R"({"a":{"b":[[{}]]}})", {.max_depth = 5}).has_value());

  auto deep = ParseJSON(Nested(6), {.max_depth = 5});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "invalid json: nesting deeper than 5 levels");
  EXPECT_FALSE(ParseJSON(R"({"a":{"b":[[{"c":{}}]]}})", {.max_depth = 5}).has_value());
  // With a limit of 0 the first container is already too deep, while a bare number opens none and
  // passes.
  EXPECT_FALSE(ParseJSON("[]", {.max_depth = 0}).has_value());
  EXPECT_TRUE(ParseJSON("1", {.max_depth = 0}).has_value());
}

TEST(ParseJSONTest, HostileNestingNeverCrashes) {
  // Parsing must stop at the 1001st opening, before a value is built that would overflow the stack
  // when copied or compared. Two of the texts are never closed, yet the depth error comes first.
  const int kHuge = 1'000'000;
  for (const std::string& text : {std::string(kHuge, '['), Nested(kHuge), [] {
                                    std::string s;
                                    for (int i = 0; i < kHuge; ++i) s += "{\"a\":";
                                    return s;
                                  }()}) {
    auto doc = ParseJSON(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_THAT(doc.error().Text(), HasSubstr("nesting deeper than 1000 levels"));
  }
}

TEST(ParseOrderedJSONTest, KeepsKeyOrderAndTheDepthLimit) {
  auto doc = ParseOrderedJSON(R"({"b":1,"a":[true,"x"],"c":{"z":null,"y":2.5}})");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // dump() will do here because ordered documents keep native numbers and so never hold one kept
  // as text.
  EXPECT_EQ(doc->dump(), R"({"b":1,"a":[true,"x"],"c":{"z":null,"y":2.5}})");

  auto deep = ParseOrderedJSON(Nested(100'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_THAT(deep.error().Text(), HasSubstr("nesting deeper than 1000 levels"));
  auto more = ParseOrderedJSON("{} {}");
  ASSERT_FALSE(more.has_value());
  EXPECT_TRUE(Is(more.error(), ErrDataAfterDocument));
}

TEST(ParseJSONTest, DocumentAtTheDefaultLimitCanBeCopiedComparedAndWritten) {
  // Exactly as deep as the default allows, which makes it the worst case for the recursive copy,
  // comparison and writing below.
  const std::string text = Nested(kDefaultMaxDepth);
  auto doc = ParseJSON(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  json copy = *doc;
  EXPECT_EQ(copy, *doc);
  EXPECT_EQ(ToJSON(copy), text);
  // The walk must agree with the parser on the boundary: 1000 levels are not deeper than 1000, but
  // are deeper than 999.
  EXPECT_FALSE(NestsDeeperThan(*doc, kDefaultMaxDepth));
  EXPECT_TRUE(NestsDeeperThan(*doc, kDefaultMaxDepth - 1));
}

}  // namespace
}  // namespace base
