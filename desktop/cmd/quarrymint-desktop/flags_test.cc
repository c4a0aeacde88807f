/*
 * Checks the flag parser through the application's own flags and through small sets built on the
 * spot. The table test runs each argument list through defineAppFlags and Parse, then compares
 * either the error text or the resulting values, leftover arguments and rememberFrame's answer.
 * The usage tests pin the printed help character for character, so rewording a flag's usage or
 * changing a nonzero default means updating the expected text here. The last test calls
 * parseFlagInt directly for number forms and limits.
 */
#include "desktop/cmd/quarrymint-desktop/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/cmd/quarrymint-desktop/app_flags.h"
#include "desktop/cmd/quarrymint-desktop/windowframe.h"

namespace qm::quarrymint_desktop {
namespace {

using ::testing::ElementsAreArray;

// The member defaults are what a run without arguments must give, so a case names only what its
// arguments change. Designated initializers have to follow the order of these members.
struct ParseCase {
  const char* name;
  // Passed to Parse as they stand, without a program name.
  std::vector<std::string> args;
  // The outcome: "" for success, else the error's text.
  std::string error;
  bool open = false;
  bool background = false;
  int width = 980;
  int height = 680;
  std::string eval{};
  std::vector<std::string> left{};
  // Expected false as soon as a width or height is given, even one equal to the default.
  bool remember = true;
};

TEST(AppFlagsTest, ParseLikeTheStandardFlagParser) {
  const std::vector<ParseCase> cases = {
      {.name = "nothing", .args = {}, .error = ""},
      {.name = "switch", .args = {"-open"}, .error = "", .open = true},
      {.name = "double dash switch", .args = {"--background"}, .error = "", .background = true},
      {.name = "switch with =false", .args = {"-open=false"}, .error = ""},
      {.name = "switch with =1", .args = {"-open=1"}, .error = "", .open = true},
      {.name = "switch takes no separate value",
       .args = {"-open", "false"},
       .error = "",
       .open = true,
       .left = {"false"}},
      {.name = "bad switch value",
       .args = {"-open=yes"},
       .error = "invalid boolean value \"yes\" for -open: parse error"},
      {.name = "int with =",
       .args = {"-width=1200"},
       .error = "",
       .width = 1200,
       .remember = false},
      {.name = "int separate",
       .args = {"--height", "500"},
       .error = "",
       .height = 500,
       .remember = false},
      {.name = "int equal to default still counts",
       .args = {"-width", "980"},
       .error = "",
       .remember = false},
      {.name = "int hex", .args = {"-width=0x10"}, .error = "", .width = 16, .remember = false},
      {.name = "int underscores",
       .args = {"-width=1_000"},
       .error = "",
       .width = 1000,
       .remember = false},
      {.name = "int bad",
       .args = {"-width=wide"},
       .error = "invalid value \"wide\" for flag -width: parse error"},
      {.name = "int trailing underscore",
       .args = {"-width=1_"},
       .error = "invalid value \"1_\" for flag -width: parse error"},
      {.name = "int too big",
       .args = {"-height=99999999999"},
       .error = "invalid value \"99999999999\" for flag -height: value out of range"},
      {.name = "int missing value", .args = {"-width"}, .error = "flag needs an argument: -width"},
      {.name = "string",
       .args = {"-eval", "document.title='x'"},
       .error = "",
       .eval = "document.title='x'"},
      {.name = "string with = inside", .args = {"-eval=a=b"}, .error = "", .eval = "a=b"},
      {.name = "empty string value", .args = {"-eval="}, .error = ""},
      {.name = "unknown", .args = {"-nope"}, .error = "flag provided but not defined: -nope"},
      {.name = "three dashes", .args = {"---open"}, .error = "bad flag syntax: ---open"},
      {.name = "dash equals", .args = {"-=x"}, .error = "bad flag syntax: -=x"},
      {.name = "help", .args = {"-h"}, .error = "flag: help requested"},
      {.name = "long help", .args = {"--help"}, .error = "flag: help requested"},
      {.name = "stops at a plain argument",
       .args = {"-open", "quarrymint://terminals", "-background"},
       .error = "",
       .open = true,
       .left = {"quarrymint://terminals", "-background"}},
      {.name = "double dash ends flags and is dropped",
       .args = {"-background", "--", "-open"},
       .error = "",
       .background = true,
       .left = {"-open"}},
      {.name = "lone dash is an argument",
       .args = {"-", "-open"},
       .error = "",
       .left = {"-", "-open"}},
      {.name = "last one wins",
       .args = {"-width=1", "-width=2"},
       .error = "",
       .width = 2,
       .remember = false},
  };
  for (const ParseCase& c : cases) {
    // A new FlagSet for each case keeps values and the record of given flags from carrying over
    // into the next.
    FlagSet flags("quarrymint-desktop");
    AppFlags f = defineAppFlags(flags);
    auto ok = flags.Parse(c.args);
    if (!c.error.empty()) {
      // Reading error() needs a failed result, so an unexpected success ends the whole test here
      // and later cases do not run.
      ASSERT_FALSE(ok) << c.name;
      EXPECT_EQ(ok.error().Text(), c.error) << c.name;
      // For a failing case only the message is compared; flags parsed before the error may already
      // have changed their values.
      continue;
    }
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().Text();
    EXPECT_EQ(*f.open, c.open) << c.name;
    EXPECT_EQ(*f.background, c.background) << c.name;
    EXPECT_EQ(*f.width, c.width) << c.name;
    EXPECT_EQ(*f.height, c.height) << c.name;
    EXPECT_EQ(*f.eval, c.eval) << c.name;
    // Compares count and order, so a case that leaves out left also demands that no arguments
    // remain.
    EXPECT_THAT(flags.Args(), ElementsAreArray(c.left)) << c.name;
    // The value alone cannot tell "-width 980" from no width at all; the answer has to depend on
    // whether the flag was given.
    EXPECT_EQ(rememberFrame(flags), c.remember) << c.name;
  }
}

TEST(AppFlagsTest, HelpFlagIsAnOrdinaryFlagWhenDefined) {
  FlagSet flags("x");
  bool* help = flags.Bool("help", false, "");
  // Without the definition above, Parse would return ErrHelp here.
  ASSERT_TRUE(flags.Parse({"-help"}));
  EXPECT_TRUE(*help);
}

TEST(AppFlagsTest, UsageListsEveryFlagInNameOrder) {
  FlagSet flags("quarrymint-desktop");
  defineAppFlags(flags);
  // The order comes from the sorted map rather than from the order of definition. Only height and
  // width show a default, since false and empty text are not printed.
  EXPECT_EQ(flags.Usage(),
            "Usage of quarrymint-desktop:\n"
            "  -background\n"
            "    \tstart in the menu bar or tray, with no window\n"
            "  -eval string\n"
            "    \tevaluate JavaScript in the window once it loads (development)\n"
            "  -height int\n"
            "    \twindow height (default 680)\n"
            "  -open\n"
            "    \tshow the window at launch, whatever started the app\n"
            "  -print-window-id\n"
            "    \tprint the window's OS handle once it is up (development)\n"
            "  -relaunched\n"
            "    \tthis is the copy an elevated launch started without elevation (internal)\n"
            "  -width int\n"
            "    \twindow width (default 980)\n");
}

TEST(AppFlagsTest, UsageQuotesTextDefaultsAndKeepsOneLetterSwitchesOnOneLine) {
  // An empty name shortens the heading to a bare "Usage:".
  FlagSet flags("");
  // Defined first but listed last, since "name" sorts before "v". At 4 characters, "  -v" keeps
  // its usage on the same line, and the true default is printed without quotes.
  flags.Bool("v", true, "verbose");
  // Covers two rules at once: a line break in the usage is followed by the same indent, and a text
  // default is printed in quotes.
  flags.String("name", "a b", "the name\nover two lines");
  EXPECT_EQ(flags.Usage(),
            "Usage:\n"
            "  -name string\n"
            "    \tthe name\n"
            "    \tover two lines (default \"a b\")\n"
            "  -v\tverbose (default true)\n");
}

TEST(ParseFlagIntTest, Forms) {
  // An empty optional stands for failure of either kind, so a parse error and a range error are
  // not told apart here. "010" is 8 because a leading 0 selects octal, and "08" fails because 8 is
  // no octal digit. "0_7" passes since the leading 0 counts as a digit before the underscore. The
  // lowest int is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"010", 8},
      {"0o17", 15},
      {"0b101", 5},
      {"0XfF", 255},
      {"0x_1f", 31},
      {"0_7", 7},
      {"1__0", {}},
      {"_1", {}},
      {"0x", {}},
      {"", {}},
      {"-", {}},
      {"08", {}},
      {"1.5", {}},
      {" 1", {}},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", {}},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseFlagInt(text);
    if (want) {
      // Stops the test before the dereference below, which needs a value.
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got) << text;
    }
  }
}

}  // namespace
}  // namespace qm::quarrymint_desktop
