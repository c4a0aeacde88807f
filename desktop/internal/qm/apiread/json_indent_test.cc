/*
 * Checks the layout of JSON text against written-out examples, then holds the size computation and
 * the append at a depth to the same layout. One table of cases feeds the first two tests, so a
 * case added there is checked for both text and length.
 */
#include "desktop/internal/qm/apiread/json_indent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::apiread {
namespace {

struct Layout {
  const char* name;
  std::string in;
  std::string out;
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> cases = {
      {"empty array", "[]", "[]"},
      {"empty object", "{}", "{}"},
      {"scalars", "[1,true,null,\"a\"]", "[\n  1,\n  true,\n  null,\n  \"a\"\n]"},
      {"nested, empty members stay short", R"([{"a":1,"b":[],"c":{},"d":{"e":[2]}}])",
       "[\n  {\n    \"a\": 1,\n    \"b\": [],\n    \"c\": {},\n    \"d\": {\n      \"e\": [\n      "
       "  "
       "2\n      ]\n    }\n  }\n]"},
      {"brackets, commas and colons inside strings are text",
       R"({"k":"a,b:{c}[d]","q":"say \"x\", \\"})",
       "{\n  \"k\": \"a,b:{c}[d]\",\n  \"q\": \"say \\\"x\\\", \\\\\"\n}"},
      {"white space outside strings is dropped, inside kept", "[ 1 ,\n {\"a b\" : \" c \"} ]",
       "[\n  1,\n  {\n    \"a b\": \" c \"\n  }\n]"},
      {"bytes that are not ASCII pass", "[\"\xc3\xa9\"]", "[\n  \"\xc3\xa9\"\n]"},
      {"an escaped backslash right before the closing quote", R"(["a\\",{"b":"\\"}])",
       "[\n  \"a\\\\\",\n  {\n    \"b\": \"\\\\\"\n  }\n]"},
      {"a lone scalar", "\"x\"", "\"x\""},
  };
  return cases;
}

TEST(IndentJSONTest, LaysOutTwoSpacesPerLevel) {
  for (const Layout& c : Layouts()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indentJSON(c.in), c.out);
  }
}

// A text reserved at the computed size must never have to grow.
TEST(IndentJSONTest, SizeIsTheLengthAppended) {
  for (const Layout& c : Layouts()) {
    // Depth changes only the lines after a break, so a case such as "[]" has the same size at each
    // depth.
    for (int depth : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
      std::string out = "[\n  ";
      appendIndentedJSON(out, c.in, depth);
      // The four bytes already in out, a bracket, a line end and two spaces, are not part of what
      // was appended.
      EXPECT_EQ(indentedJSONSize(c.in, depth), out.size() - 4);
    }
  }
}

// Writes the outer array by hand and only its element through the function. At depth 1 the key "a"
// gets four spaces, just as when indentJSON lays out the whole array.
TEST(IndentJSONTest, AppendsAValueAtADepth) {
  std::string out = "[\n  ";
  appendIndentedJSON(out, R"({"a":[1,{}]})", 1);
  out += "\n]";
  EXPECT_EQ(out, indentJSON(R"([{"a":[1,{}]}])"));
}

}  // namespace
}  // namespace qm::apiread
