/*
 * Feeds small YAML texts to ParseManifestYAML and checks either the tree it builds or the exact
 * sentence it refuses with. Single-line expectations go through a table, where a builder fills in
 * one of the two outcomes and a shared checker branches on which one it finds. Trees are compared
 * as written JSON rather than as json values, because that text also shows whether a number is an
 * integer or a float. Separate tests cover what a table line can't hold: nesting at and just past
 * the limit, inputs of about the largest template size, and texts whose line ends or leading mark
 * differ.
 */
#include "desktop/internal/qm/addworkstation/yaml.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/quote.h"
#include "base/json/write.h"

namespace qm::addworkstation {
namespace {

using nlohmann::json;

// What a text reads as: the tree written as JSON, or the refusal's text.
struct Case {
  // The text handed to the reader. Reads and Refused each fill just one of the two outcomes below
  // and leave the other empty.
  std::string yaml;
  std::string tree;     // JSON text; empty when the text is refused
  std::string refusal;  // exact sentence; empty when the text reads
};
// Leaves refusal empty, which is what ExpectCase takes as "this text must read".
Case Reads(std::string yaml, std::string tree) { return {std::move(yaml), std::move(tree), ""}; }
Case Refused(std::string yaml, std::string refusal) {
  return {std::move(yaml), "", std::move(refusal)};
}

// Integers must reach the page as int64, never as nlohmann's unsigned kind.
bool HasUnsigned(const json& v) {
  // A null, string, boolean or number ends the descent here, so the loop below sees arrays and
  // objects only.
  if (!v.is_structured()) return v.is_number_unsigned();
  // Iterating an object visits its values, not its keys. An empty array or object falls through to
  // false.
  for (const json& item : v) {
    if (HasUnsigned(item)) return true;
  }
  return false;
}

// ToJSON writes 8.0 for a float and 8 for an integer, so comparing texts
// also checks the kind of every number.
void ExpectCase(const Case& c) {
  // All cases share a single test, so without this trace a failure would not tell which text
  // caused it.
  SCOPED_TRACE("yaml: " + base::Quote(c.yaml));
  auto got = ParseManifestYAML(c.yaml);
  if (!c.refusal.empty()) {
    // The message after << is evaluated only when the assertion fails, so *got is read only when
    // there is a tree. ASSERT returns from this function alone, and error() below is reached only
    // for a refusal.
    ASSERT_FALSE(got.has_value()) << base::ToJSON(*got);
    EXPECT_EQ(got.error().Text(), c.refusal);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The expected text is parsed and written again, so its spacing, key order and escape spelling
  // don't matter. The keys "8", "16" and "true" come out in the same order on both sides because
  // nlohmann's json sorts them.
  EXPECT_EQ(base::ToJSON(*got), base::ToJSON(json::parse(c.tree)));
  // This needs a check of its own: json::parse stores 42 as unsigned, and 42 is written the same
  // way for either kind, so the text comparison can't notice the difference.
  EXPECT_FALSE(HasUnsigned(*got));
}

// Keys are compared after they are resolved, which is why yes and true collide and 010 becomes
// "8", while 1.50 keeps its spelling as a key but turns into 1.5 as a value. A repeated key is
// refused in a block map, whereas in a flow map the last one wins: {a: 1, a: 2} gives 2.
TEST(ParseManifestYAMLTest, ReadsTheSubsetAndRefusesTheRest) {
  // The number cases sit on the edges of int64. 9223372036854775807 stays an integer and one more
  // becomes the float 9.223372036854776e18, but 0x8000000000000000, the same value in hex, stays
  // text. 1e400 stays text too, while 1e-400 becomes 0.0. A leading zero means octal, so -010 is
  // -8, yet 08 has no octal reading and becomes the float 8.0.
  const std::vector<Case> cases = {
      // Keys.
      Refused("a: 1\na: 2", R"(line 2: the key "a" appears twice)"),
      Refused("yes: 1\ntrue: 2", R"(line 2: the key "true" appears twice)"),
      Refused("\"a\": 1\n'a': 2", R"(line 2: the key "a" appears twice)"),
      Reads("010: a\n0x10: b\non: c\n~: d\n1.50: e\nNo: f",
            R"({"8":"a","16":"b","true":"c","null":"d","1.50":"e","false":"f"})"),
      Reads("\"yes\": 1\n'a b': 2\n\"x\\ty\": 3", R"({"yes":1,"a b":2,"x\ty":3})"),
      Reads("a:b: 1\nc : 2\nd:e:", R"({"a:b":1,"c":2,"d:e":null})"),
      Refused("a: 1\nb", "line 2: expected a key: value line"),
      Refused(": 1", "line 1: a key is empty"),
      Refused("*a: 1", R"(line 1: the key "*a" is not supported)"),
      Refused("a: 1\n&a: 2", R"(line 2: the key "&a" is not supported)"),
      Refused("? a", "line 1: complex keys are not supported"),
      Refused("\"a\":b", R"(line 1: the quoted value "a":b is not closed on its line)"),
      Refused("\"a\\e\": 1", R"(line 1: the quoted value "a\e" is not supported)"),

      // Block structure.
      Reads("a:\n- 1\n- 2", R"({"a":[1,2]})"),
      Reads("a:\n- 1\n- 2\nb: 3", R"({"a":[1,2],"b":3})"),
      Refused("a: 1\n- b", "line 2: unexpected indentation"),
      Reads("- a: 1\n  b: 2\n- c", R"([{"a":1,"b":2},"c"])"),
      Reads("-\n  x: 1", R"([{"x":1}])"),
      Reads("-", "[null]"),
      Reads("- - a\n  - b\n- - - c", R"([["a","b"],[["c"]]])"),
      Reads("a:\n  - b: 1\n    c: 2\n  - - x\n    - z", R"({"a":[{"b":1,"c":2},["x","z"]]})"),
      Reads("- a:\n  - x\n  b: 1", R"([{"a":["x"],"b":1}])"),
      Reads("a:\n\n\n  b: 1\nc:", R"({"a":{"b":1},"c":null})"),
      Refused("a:\n  b: 1\n c: 2", "line 3: unexpected indentation"),
      Refused("a:\n    b: 1\n  c: 2", "line 3: unexpected indentation"),
      Refused("  a: 1\nb: 2", "line 2: unexpected indentation"),
      Refused("- a\n - b", "line 2: unexpected indentation"),
      Refused("a: hello\n  world",
              "line 2: a value that runs over several lines must be quoted or use | or >"),
      Refused("- a\n\n   b",
              "line 3: a value that runs over several lines must be quoted or use | or >"),
      Refused("- a\n\n  b", "line 3: unexpected indentation"),
      Refused("hello\n world",
              "line 2: a value that runs over several lines must be quoted or use | or >"),
      Reads("hello", R"("hello")"),
      Reads("42", "42"),
      Reads("[1, 2]", "[1,2]"),
      Reads("key:value", R"("key:value")"),

      // Block scalars.
      Reads("a: |\n  x\n\n  y\n\nb: 1", R"({"a":"x\n\ny\n","b":1})"),
      Reads("a: |-\n  x\n\n  y\n\nb: 1", R"({"a":"x\n\ny","b":1})"),
      Reads("a: |+\n  x\n\n  y\n\nb: 1", R"({"a":"x\n\ny\n\n","b":1})"),
      Reads("a: |-+\n  x\n", R"({"a":"x\n\n"})"),
      Reads("a: >\n  one\n  two\n\n  three", R"({"a":"one two\n\nthree\n"})"),
      Reads("a: >-\n  one\n    deeper\n  two", R"({"a":"one\n  deeper\ntwo"})"),
      Reads("a: |\n  # kept\n   x  \n", R"({"a":"# kept\n x\n"})"),
      Reads("a: | # note\n  x", R"({"a":"x\n"})"),
      Reads("a: |\nb: 1", R"({"a":"","b":1})"),
      Reads("a: |+\n\n\nb: 1", R"({"a":"","b":1})"),
      Reads("- a: |\n    x\n  b: 1", R"([{"a":"x\n","b":1}])"),
      Reads("a: |\n  x\n...\n  y", R"({"a":"x\ny\n"})"),
      Refused("a: |\n    x\n  y", "line 3: this line is indented less than the block it continues"),
      Refused("a: |2\n  x", R"(line 1: the block indicator "|2" is not supported)"),
      Refused("a: >x", R"(line 1: the block indicator ">x" is not supported)"),
      Refused("- |", "line 1: a block scalar must start a mapping value"),
      Reads("a: [|]\nb: >", R"({"a":["|"],"b":""})"),

      // Second keys and plain text with colons.
      Refused("a: b: c",
              R"(line 1: "b: c" holds a ": " that YAML reads as a second key: quote the value)"),
      Refused("a: b:",
              R"(line 1: "b:" holds a ": " that YAML reads as a second key: quote the value)"),
      Reads("a: x://y\nb: b:c", R"({"a":"x://y","b":"b:c"})"),

      // Flow collections.
      Reads("a: [1, 2, {b: c}]", R"({"a":[1,2,{"b":"c"}]})"),
      Reads("a: [1, 2,]\nb: []\nc: {}\nd: [ ]", R"({"a":[1,2],"b":[],"c":{},"d":[]})"),
      Reads("a: [1 2]", R"({"a":["1 2"]})"),
      Reads("{a: 1, a: 2}", R"({"a":2})"),
      Reads("{a:1}", R"({"a":1})"),
      Reads("a: {b: }", R"({"a":{"b":""}})"),
      Reads("a: [,]", R"({"a":[""]})"),
      Reads("a: {\"k\": 1, 'l': [x, \"y, z\"], yes: ~, 010: 1.50}",
            R"({"a":{"k":1,"l":["x","y, z"],"true":null,"8":1.5}})"),
      Reads("a: [x:y, http://h]", R"({"a":["x:y","http://h"]})"),
      Reads("a: [[[]]]  # deep", R"({"a":[[[]]]})"),
      Refused("a: [1, 2", "line 1: a flow collection is not closed on its line"),
      Refused("a: [1,", "line 1: a flow collection is not closed on its line"),
      Refused("a: {b: 1", "line 1: a flow collection is not closed on its line"),
      Refused("a: {b}", "line 1: a flow mapping entry needs key: value"),
      Refused("a: [1] x", R"(line 1: unexpected text after "[1] ")"),
      Refused("a: [1 : 2]", "line 1: unexpected ':' in a flow collection"),
      Refused("a: [[1] 2]", "line 1: unexpected '2' in a flow collection"),
      Refused("a: [[1] \u00e9]", "line 1: unexpected '\u00e9' in a flow collection"),
      Refused("a: ['x", "line 1: a quoted value is not closed"),
      Refused("a: [1, *x]", "line 1: anchors, aliases and tags are not supported"),
      Refused("a: [\"\\q\"]", R"(line 1: the quoted value "\q" is not supported)"),

      // Quoted scalars.
      Reads("a: 'it''s'\nb: 'a\\n'\nc: ''", R"({"a":"it's","b":"a\\n","c":""})"),
      Reads("a: \"x\\ty\"", R"({"a":"x\ty"})"),
      Reads(R"(a: "\x41\u00e9\U0001F600\101\\\"\a\b\f\n\r\v")",
            R"({"a":"A\u00e9\ud83d\ude00A\\\"\u0007\b\f\n\r\u000b"})"),
      Reads("a: \"\\377\"", R"({"a":"\ufffd"})"),  // the byte 0xFF, replaced when written
      Refused("a: \"\\e\"", R"(line 1: the quoted value "\e" is not supported)"),
      Refused("a: \"\\0\"", R"(line 1: the quoted value "\0" is not supported)"),
      Refused("a: \"\\400\"", R"(line 1: the quoted value "\400" is not supported)"),
      Refused("a: \"\\'\"", R"(line 1: the quoted value "\'" is not supported)"),
      Refused("a: \"\\x4\"", R"(line 1: the quoted value "\x4" is not supported)"),
      Refused("a: \"\\ud800\"", R"(line 1: the quoted value "\ud800" is not supported)"),
      Refused("a: \"\\U00110000\"", R"(line 1: the quoted value "\U00110000" is not supported)"),
      Refused("a: 'open", "line 1: the quoted value 'open is not closed on its line"),
      Refused("a: 'x' y", "line 1: the quoted value 'x' y is not closed on its line"),
      Refused("a: \"x\ny\"", "line 1: the quoted value \"x is not closed on its line"),

      // Comments.
      Reads("a: b # note", R"({"a":"b"})"),
      Reads("a: b#c", R"({"a":"b#c"})"),
      Reads("a: 'x # y'\nb: \"x \\\" # y\" # z", R"({"a":"x # y","b":"x \" # y"})"),
      Reads("a: it's # note\nb: x\t# tab", R"({"a":"it's","b":"x"})"),
      Reads("# note\na: 1\n  # indented note\n", R"({"a":1})"),

      // Scalars.
      Reads("a: ~\nb:\nc: null\nd: NULL\ne: nULL",
            R"({"a":null,"b":null,"c":null,"d":null,"e":"nULL"})"),
      Reads("a: Off\nb: Y\nc: n\nd: yEs\ne: ON",
            R"({"a":false,"b":true,"c":false,"d":"yEs","e":true})"),
      Reads("a: 0x1F\nb: 1_000\nc: 0b101\nd: -010\ne: +12\nf: 0x_1f\ng: -0",
            R"({"a":31,"b":1000,"c":5,"d":-8,"e":12,"f":31,"g":0})"),
      Reads("a: 1e3\nb: .5\nc: 08\nd: -.5\ne: +1.\nf: 1_000.5\ng: 09",
            R"({"a":1000.0,"b":0.5,"c":8.0,"d":-0.5,"e":1.0,"f":1000.5,"g":9.0})"),
      Reads(
          "a: 0o17\nb: .inf\nc: .NaN\nd: 0X1F\ne: 0b\nf: 1e\ng: 1.2.3\nh: _\ni: 0x-5",
          R"({"a":"0o17","b":".inf","c":".NaN","d":"0X1F","e":"0b","f":"1e","g":"1.2.3","h":"_","i":"0x-5"})"),
      Reads("a: 9223372036854775807\nb: -9223372036854775808",
            R"({"a":9223372036854775807,"b":-9223372036854775808})"),
      Reads("a: 9223372036854775808\nb: -9223372036854775809",
            R"({"a":9.223372036854776e18,"b":-9.223372036854776e18})"),
      Reads("a: 0x8000000000000000\nb: 1e400\nc: 1e-400\nd: 12e-99999999999999999999",
            R"({"a":"0x8000000000000000","b":"1e400","c":0.0,"d":0.0})"),
      Reads("a: x\ty\nb: 1 \t", R"({"a":"x\ty","b":1})"),
      Refused("a: &x 1", "line 1: anchors, aliases and tags are not supported"),
      Refused("a: !!str 1", "line 1: anchors, aliases and tags are not supported"),
      Refused("a: @x", "line 1: a value cannot start with '@'"),
      Refused("a: `x", "line 1: a value cannot start with '`'"),

      // Lines, documents and directives.
      Refused("\ta: 1", "line 1: a tab indents this line; YAML indents with spaces"),
      Refused("a:\n  \tb: 1", "line 2: a tab indents this line; YAML indents with spaces"),
      Reads("--- # c\na: 1", R"({"a":1})"),
      Reads("# c\n---\na: 1\n...\n", R"({"a":1})"),
      Refused("a: 1\n---\nb: 2",
              "line 2: the file holds more than one document; a workstation file holds one"),
      Refused("--- a: 1", "line 1: content after --- is not supported"),
      Refused("%YAML 1.2\n---\na: 1", "line 1: YAML directives are not supported"),
      Refused("---", "the file is empty"),
      Refused("# only\n\n  # comments\n", "the file is empty"),
      Refused("", "the file is empty"),
      Refused("a: \xff", "the file is not UTF-8 text"),
      Reads("\xEF\xBB\xBF"
            "a: 1",
            R"({"a":1})"),
      Reads("a: 1\r\nb: |\r\n  x\r\n  y\r\n", R"({"a":1,"b":"x\ny\n"})"),
  };
  // A failed case returns from ExpectCase only, so the remaining cases still run.
  for (const Case& c : cases) ExpectCase(c);
}

// A count of zero gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// Nesting is bounded whatever form it takes, at the same limit, so that no
// input up to the template size can run the reader (or whoever walks the
// tree) out of stack.
TEST(ParseManifestYAMLTest, RefusesNestingPastTheLimit) {
  // Built from kMaxYAMLNesting, so the expected sentences follow the constant when it changes.
  const std::string tooDeep =
      "lists and maps nest more than " + std::to_string(kMaxYAMLNesting) + " levels deep";
  // One way of nesting, given as a pair that differs by a single level, so a limit that is off by
  // one in either direction fails.
  struct Form {
    std::string name;
    std::string atLimit;  // nested exactly kMaxYAMLNesting deep
    std::string past;     // one level more
    std::string refusal;
  };
  // Lists inside lists: flow(2) is "[[]]", two levels with nothing in the innermost.
  auto flow = [](int n) { return Repeat("[", n) + Repeat("]", n); };
  // Block lists opened on a single line: dashes(2) is "- - x". The x is a scalar and adds no
  // level.
  auto dashes = [](int n) { return Repeat("- ", n) + "x"; };
  auto indented = [](int n) {
    std::string out;
    // Each key sits one space deeper than the one before: indented(2) is "k:", then " k:", then "
    // x". Key number n is therefore on line n, which is why the refusal names line kMaxYAMLNesting
    // + 1, the line of the first key too many.
    for (int k = 0; k < n; ++k) out += std::string(k, ' ') + "k:\n";
    return out + std::string(n, ' ') + "x";
  };
  // The outer map and the list item take one level each, so the flow part gets n - 2. This proves
  // that block and flow levels add up in one count instead of each having a limit of its own.
  auto mixed = [&](int n) { return "a:\n  - " + flow(n - 2); };
  // In the "flow maps" form the outer "a: " is already a block map, so kMaxYAMLNesting - 1 braces
  // reach the limit and kMaxYAMLNesting braces pass it.
  const std::vector<Form> forms = {
      {"flow", flow(kMaxYAMLNesting), flow(kMaxYAMLNesting + 1), "line 1: " + tooDeep},
      {"flow maps", "a: " + Repeat("{a: ", kMaxYAMLNesting - 1) + Repeat("}", kMaxYAMLNesting - 1),
       "a: " + Repeat("{a: ", kMaxYAMLNesting) + Repeat("}", kMaxYAMLNesting),
       "line 1: " + tooDeep},
      {"dashes", dashes(kMaxYAMLNesting), dashes(kMaxYAMLNesting + 1), "line 1: " + tooDeep},
      {"indentation", indented(kMaxYAMLNesting), indented(kMaxYAMLNesting + 1),
       "line " + std::to_string(kMaxYAMLNesting + 1) + ": " + tooDeep},
      {"block and flow", mixed(kMaxYAMLNesting), mixed(kMaxYAMLNesting + 1), "line 2: " + tooDeep},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    auto ok = ParseManifestYAML(f.atLimit);
    // EXPECT rather than ASSERT, so the text past the limit is still tried when this one fails.
    EXPECT_TRUE(ok.has_value()) << ok.error().Text();
    auto refused = ParseManifestYAML(f.past);
    // Must stop here on failure: the next line reads error(), which exists only for a refusal.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), f.refusal);
  }
}

// Inputs of the largest template size, nested and flat, read or are refused
// without a crash.
TEST(ParseManifestYAMLTest, TakesTemplatesOfTheLargestSize) {
  constexpr int kMax = 262144;
  // Only the refusal is checked, not its sentence; the point is that the call returns at all. The
  // repeat counts here and below are divided by the length of the unit, 1, 4 and 2 bytes, so each
  // text is exactly kMax bytes long.
  EXPECT_FALSE(ParseManifestYAML(Repeat("[", kMax)).has_value());
  EXPECT_FALSE(ParseManifestYAML(Repeat("{a: ", kMax / 4)).has_value());
  EXPECT_FALSE(ParseManifestYAML(Repeat("- ", kMax / 2)).has_value());

  // The seven bytes before the run of x bring this text slightly past kMax.
  auto block = ParseManifestYAML("a: |\n  " + Repeat("x", kMax));
  ASSERT_TRUE(block.has_value()) << block.error().Text();
  // The extra byte is the newline that a plain | block ends with, although the input itself has
  // none at its end.
  EXPECT_EQ((*block)["a"].get<std::string>().size(), size_t{kMax + 1});

  // Each "1, " takes three bytes: 262144 / 3 - 2 is 87379 items, or 262137 bytes, and the five
  // bytes around them make 262142, just within kMax.
  auto list = ParseManifestYAML("a: [" + Repeat("1, ", kMax / 3 - 2) + "]");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  // The comma after the last item adds no element, so the size equals the repeat count.
  EXPECT_EQ((*list)["a"].size(), size_t{kMax / 3 - 2});

  std::string keys;
  // The longest line here, such as "k21000: [x]" with its newline, is 12 bytes, so stopping once
  // kMax - 16 is reached keeps the text below kMax. The keys all differ, so no duplicate refusal
  // cuts the reading short.
  for (int k = 0; keys.size() < kMax - 16; ++k) keys += "k" + std::to_string(k) + ": [x]\n";
  auto map = ParseManifestYAML(keys);
  ASSERT_TRUE(map.has_value()) << map.error().Text();
  // A spot check of the first key. Indexing a missing key on a non-const json object yields null,
  // which would fail the comparison here.
  EXPECT_EQ((*map)["k0"], json::array({"x"}));
}

// A file saved on Windows, or with a byte-order mark, reads like the plain
// one, refusals and their line numbers included.
TEST(ParseManifestYAMLTest, LineEndsAndByteOrderMarkDoNotChangeTheReading) {
  // The second text indents a key under b: 2, which already has its value, to bring in the refusal
  // side. The blank line before it would expose a reader that counts \r\n as two line ends. The
  // third has trailing spaces in a block scalar, where a stray \r would show up in the value.
  const std::vector<std::string> texts = {
      "kind: Workstation\nspec:\n  image: 'x:1'\n  ports: [80, 443]\n  script: |\n    a\n\n    "
      "b\n  env:\n  - name: A\n    value: yes\n",
      "a: 1\n\nb: 2\n  c: 3\n",
      "a: |-\n  x  \n  y\n",
      "- a\n-\n  - b\n",
  };
  for (const std::string& lf : texts) {
    SCOPED_TRACE(lf);
    std::string crlf;
    // Both arms are spelled as std::string because a conditional needs one common type.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The plain text's own result is the yardstick, whether it is a tree or a refusal; that it is
    // the right result is the table's business.
    auto want = ParseManifestYAML(lf);
    for (const std::string& variant : {crlf, "\xEF\xBB\xBF" + lf, "\xEF\xBB\xBF" + crlf}) {
      auto got = ParseManifestYAML(variant);
      // Both sides must have the same outcome before either is opened, since the branches below
      // read *got or error() according to want alone.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(base::ToJSON(*got), base::ToJSON(*want));
      } else {
        EXPECT_EQ(got.error().Text(), want.error().Text());
      }
    }
  }
  // A mark anywhere but at the start is text.
  EXPECT_EQ(ParseManifestYAML("a: \xEF\xBB\xBFx").value(), json::parse(R"({"a":"\ufeffx"})"));
}

}  // namespace
}  // namespace qm::addworkstation
