/*
 * Runs the one-value check and the compaction over small hand-written texts, then the check alone
 * over a value of some 300 KB. The small cases settle the verdicts and causes; the large one makes
 * the token reader refill its buffer within a single string.
 */
#include "base/json/one_value.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(OneJSONValueTest, CheckTable) {
  struct Case {
    std::string text;
    bool one;
  };
  const Case cases[] = {
      {"{}", true},
      {" {\"a\":[1,2,{\"b\":null}]} \n", true},
      {"\"text\"", true},
      {"12", true},
      {"", false},
      {"  \n", false},
      {"{}{}", false},
      {"{} x", false},
      {"1 2", false},
      {"{\"a\":1", false},
      {"{\"a\":1}}", false},
      {"[1,]", false},
      {"{\"a\":1}</script>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckOneJSONValue(c.text).has_value(), c.one) << c.text;
  }
  // The table sees only pass or fail; these two tell the causes apart.
  EXPECT_TRUE(Is(CheckOneJSONValue("{} {}").error(), ErrMoreThanOneJSONValue));
  EXPECT_TRUE(Is(CheckOneJSONValue(" ").error(), ErrNoJSONValue));
}

TEST(OneJSONValueTest, CompactDropsPaddingButNotStringContent) {
  // The first string holds an escaped quote with spaces around it, which must stay. The last is
  // one escaped backslash, whose closing quote must still end the string.
  Expected<std::string> got =
      CompactJSON(" {\n \"a b\" : [ 1 ,\t\"x \\\" y\\n\" ],\r\n \"c\":\"\\\\\" }\n");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, R"({"a b":[1,"x \" y\n"],"c":"\\"})");
  EXPECT_FALSE(CompactJSON("{}\n{}"));
}

TEST(OneJSONValueTest, LargeValueSpanningManyBuffers) {
  std::string big = "{\"s\":\"" + std::string(300 << 10, 'a') + "\"}";
  EXPECT_TRUE(CheckOneJSONValue(big));
  // One byte after the large value must still be noticed.
  EXPECT_FALSE(CheckOneJSONValue(big + "1"));
}

}  // namespace
}  // namespace base
