/*
 * Checks that the lenient reader keeps strings that are not valid UTF-8 byte for byte, puts them
 * back where they stood, and leaves numbers as written. It also checks that this leniency ends at
 * such strings: other faults still fail the whole document.
 */
#include "internal/featureflag/lenient_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/utf8.h"
#include "base/json/number.h"
#include "base/json/write.h"

namespace qm::featureflag {
namespace {

TEST(LenientJSONTest, KeepsSpoiledStringsAsTheirOwnBytes) {
  struct Case {
    std::string text;
    std::string want;  // the bytes of the one string
    bool valid_utf8;
  };
  const std::vector<Case> cases = {
      {R"(["plain"])", "plain", true},
      {R"(["\u00e9\n\"\\\/"])", "\xc3\xa9\n\"\\/", true},
      {R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80", true},
      {R"(["\ud800"])", "\xed\xa0\x80", false},
      {R"(["\udc00\ud800"])", "\xed\xb0\x80\xed\xa0\x80", false},
      {R"(["\ud800\n"])", "\xed\xa0\x80\n", false},
      {R"(["a\ud800\ud83d\ude00"])", "a\xed\xa0\x80\xf0\x9f\x98\x80", false},
      {"[\"\xff\"]", "\xff", false},
      {"[\"\xc3\"]", "\xc3", false},
      {"[\"\xf4\x90\x80\x80\"]", "\xf4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    auto doc = ParseLenientJSON(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().Text();
    ASSERT_TRUE(doc->is_array() && doc->size() == 1 && (*doc)[0].is_string()) << c.text;
    const std::string& got = (*doc)[0].get_ref<const std::string&>();
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(base::ValidUTF8(got), c.valid_utf8) << c.text;
  }
}

// Strings are counted from zero in text order, keys included, so the spoiled ones here are 2, 4, 5
// and 10. A count that skipped keys would put the bytes in the wrong places.
TEST(LenientJSONTest, PutsSpoiledStringsBackInTheirPlaces) {
  auto doc = ParseLenientJSON(
      "{\"a\": [\"x\", \"\\udfff\", \"y\"], \"\xff\": \"\\ud800z\", "
      "\"b\": {\"c\": \"ok\"}, \"d\": \"\xfe\"}");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ((*doc)["a"][0], "x");
  EXPECT_EQ((*doc)["a"][1], "\xed\xbf\xbf");
  EXPECT_EQ((*doc)["a"][2], "y");
  EXPECT_EQ((*doc)["\xff"], "\xed\xa0\x80z");
  EXPECT_EQ((*doc)["b"]["c"], "ok");
  EXPECT_EQ((*doc)["d"], "\xfe");
}

// Trailing zeros, the sign of -0 and digits beyond 64 bits would be lost if numbers were
// converted.
TEST(LenientJSONTest, KeepsNumbersAsWritten) {
  auto doc = ParseLenientJSON(R"([1.50, -0, 12345678901234567890123, 3e2, 7, -7])");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(base::ToJSON(*doc), "[1.50,-0,12345678901234567890123,3e2,7,-7]");
  EXPECT_TRUE(base::IsNumberText((*doc)[4]));
}

TEST(LenientJSONTest, OtherFaultsStillFail) {
  const std::vector<std::string> bad = {
      "",
      "[\"\\ud800",           // unterminated after a spoiled escape
      "[\"\xff\" x]",         // a spoiled string does not excuse what follows
      "[\"\\ud800\\q\"]",     // a bad escape in a spoiled string
      "[\"\\ud800\x01\"]",    // a control byte in a spoiled string
      "\xff",                 // not inside a string at all
      "{\"a\": 1} \"\xff\"",  // after the document
      std::string(1001, '[') + std::string(1001, ']'),
  };
  for (const std::string& text : bad) {
    auto doc = ParseLenientJSON(text);
    EXPECT_FALSE(doc.has_value()) << text;
    if (!doc) {
      EXPECT_TRUE(doc.error().Text().starts_with("invalid json")) << doc.error().Text();
    }
  }
}

}  // namespace
}  // namespace qm::featureflag
