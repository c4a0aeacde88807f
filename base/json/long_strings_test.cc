#include "base/json/long_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(SetAsideLongStringsTest, CutsOnlyLongPlainLiterals) {
  struct Case {
    std::string text;
    std::string want_text;  // empty: nothing set aside
    std::vector<std::pair<std::size_t, std::string>> want_pieces;
  } cases[] = {
      {R"({"k":"abcd","s":"ab"})", R"({"k":"","s":"ab"})", {{1, "abcd"}}},
      // Keys count among the literals, and may be cut too.
      {R"({"abcd":1,"x":"wxyz"})", R"({"":1,"x":""})", {{0, "abcd"}, {2, "wxyz"}}},
      // An escape, a control byte or a byte above ASCII keeps the literal.
      {R"(["ab\"cd","abcdé","ab	cd"])", "", {}},
      // An escaped quote does not end the literal; the one after it does.
      {R"(["a\"bc","wxyz"])", R"(["a\"bc",""])", {{1, "wxyz"}}},
      {R"(["a\\","wxyz"])", R"(["a\\",""])", {{1, "wxyz"}}},
      // An unterminated literal ends the cutting; the text after stays.
      {R"(["wxyz","abcd)", R"(["","abcd)", {{0, "wxyz"}}},
      {"[1,2]", "", {}},
  };
  for (const auto& c : cases) {
    LongStrings got = SetAsideLongStrings(c.text, 4);
    EXPECT_EQ(got.text, c.want_text) << c.text;
    std::vector<std::pair<std::size_t, std::string>> pieces;
    for (const auto& p : got.pieces) pieces.emplace_back(p.ordinal, std::string(p.bytes));
    EXPECT_EQ(pieces, c.want_pieces) << c.text;
  }
}

}  // namespace
}  // namespace base
