#include "internal/sshinclude/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::sshinclude {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DirectiveTest, KeywordsAndArguments) {
  struct Case {
    std::string line;
    std::string key;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", "", {}},
      {"   # Host commented", "", {}},
      {"INCLUDE /a/b", "include", {"/a/b"}},
      {"Host=dev prod", "host", {"dev", "prod"}},
      {"Host = dev", "host", {"dev"}},
      {"\tHostName\tbox.example\r", "hostname", {"box.example"}},
      {"Include \"/home/a b/ssh/config\"", "include", {"/home/a b/ssh/config"}},
      {"Host a,b  ,c", "host", {"a", "b", "c"}},
      {"Host \"\"", "host", {""}},
      {"Compression", "compression", {}},
      {"Include \"unterminated path", "include", {"unterminated path"}},
  };
  for (const Case& c : cases) {
    auto [key, args] = Directive(c.line);
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(args, c.args) << c.line;
  }
}

TEST(SplitLinesTest, OneTrailingLineFeedMakesNoLine) {
  EXPECT_THAT(splitLines(""), IsEmpty());
  EXPECT_THAT(splitLines("a\n"), ElementsAre("a"));
  EXPECT_THAT(splitLines("a\n\n"), ElementsAre("a", ""));
  EXPECT_THAT(splitLines("a\r\nb"), ElementsAre("a\r", "b"));
}

TEST(MatchHostPatternTest, GlobSyntax) {
  struct Case {
    std::string pattern;
    std::string name;
    bool match;
  };
  const Case cases[] = {
      {"dev*", "dev1", true},
      {"dev*", "dev", true},
      {"dev*", "prod", false},
      {"*1", "dev1", true},
      {"d?v1", "dev1", true},
      {"d?v1", "dv1", false},
      {"*e*1", "dev1", true},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
      {"dev[0-9]", "dev1", true},
      {"dev[^0-9]", "dev1", false},
      {"dev[^0-9]", "devx", true},
      {"dev[\\]]", "dev]", true},
      {"dev\\*", "dev*", true},
      {"dev\\*", "dev1", false},
      {"*", "a/b", false},
      // Not glob syntax: only the identical text matches.
      {"dev[", "dev[", true},
      {"dev[", "dev1", false},
      {"[]", "[]", true},
      {"dev[-1]*", "dev1", false},
      {"dev\\", "dev\\", true},
      {"*[", "dev[", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchHostPattern(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(ShadowsTest, SkipsNegationsAndCatchAlls) {
  const std::vector<std::string> aliases = {"dev1", "prod"};
  EXPECT_THAT(shadows(aliases, {"*", "***", "!dev*", "", "dev*", "p?od"}),
              ElementsAre(Shadow{"dev1", "dev*"}, Shadow{"prod", "p?od"}));
  EXPECT_THAT(shadows(aliases, {"*.example.com"}), IsEmpty());
}

TEST(ParseTest, BlocksAndDirectivesOutside) {
  const std::vector<std::string_view> lines = {
      "Host laptop",                               // 0
      "# BEGIN quarrymint-managed (do not edit)",  // 1
      "Include",                                   // 2: no argument
      "Include /first",                            // 3
      "Include /second",                           // 4
      "# END quarrymint-managed",                  // 5
      "Include /other",                            // 6
      "   # BEGIN quarrymint-managed",             // 7
      "Include /third",                            // 8
  };
  const parsed p = parse(lines);
  EXPECT_EQ(p.blockStart, 1);
  EXPECT_EQ(p.blockEnd, 5);
  EXPECT_EQ(p.includedPath, "/first");
  EXPECT_EQ(p.firstDirective, 0);
  EXPECT_EQ(p.firstDirectiveKey, "host");
  EXPECT_THAT(p.hostPatternsOutside, ElementsAre("laptop"));
  EXPECT_THAT(p.includesOutside, ElementsAre("/other"));

  const parsed open = parse({"# BEGIN quarrymint-managed", "Include /x", "Host a"});
  EXPECT_EQ(open.blockEnd, 2);
  EXPECT_EQ(open.firstDirective, -1);
}

}  // namespace
}  // namespace qm::sshinclude
