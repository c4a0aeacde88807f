/*
 * Checks the value tests that guard the view choices, without touching any file. The word choices
 * share one table, which tries every accepted word and near misses made from it. Palette ids,
 * drawer widths and collapsed groups have rules of their own, so each gets a table set around its
 * limits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

// A word added to a choice has to be added to its row here as well, since words missing from the
// row go untested.
TEST(PrefsValuesTest, WordChoices) {
  struct Case {
    const char* name;
    std::function<bool(std::string_view)> test;
    std::vector<std::string> accepted;
  };
  const Case cases[] = {
      {"theme", IsThemeChoice, {"light", "dark", "system"}},
      {"timestamps", IsTimestampMode, {"off", "relative", "absolute"}},
      {"tool level", IsToolLevel, {"short", "verbose", "full", "grouped"}},
      {"show mode", IsShowMode, {"everything", "messages", "people"}},
      {"conversation width", IsConversationWidth, {"centered", "full"}},
      {"drawer dock", IsDrawerDock, {"left", "bottom", "right", "float"}},
      {"session scope", IsSessionScope, {"mine", "shared", "all"}},
      {"workstations tab", IsWorkstationsTab, {"all", "local", "cloud"}},
      {"workstations grouping",
       IsWorkstationsGrouping,
       {"namespace", "none", "status", "provider"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& word : c.accepted) {
      EXPECT_TRUE(c.test(word)) << word;
      // Exact words only: no other case, no padding.
      std::string upper = word;
      // Works because every accepted word starts with a lower-case ASCII letter: "light" becomes
      // "Light".
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      EXPECT_FALSE(c.test(upper)) << upper;
      EXPECT_FALSE(c.test(word + " ")) << word;
    }
    EXPECT_FALSE(c.test(""));
  }
}

TEST(PrefsValuesTest, PaletteIDs) {
  struct Case {
    std::string id;
    bool want;
  };
  // "a" and 31 hyphens make 32 characters, the longest id allowed, and show that an id may end in
  // a hyphen though it can't start with one. The last row is an "s" followed by a two-byte UTF-8
  // letter, which falls outside the accepted set.
  const Case cases[] = {
      {"a", true},
      {"sea-2", true},
      {"a" + std::string(31, '-'), true},
      {"a" + std::string(32, 'b'), false},  // 33 characters
      {"", false},
      {"Sea", false},
      {"seA", false},
      {"2sea", false},
      {"-sea", false},
      {"sea_2", false},
      {"sea 2", false},
      {"s\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPaletteChoice(c.id), c.want) << c.id;
}

TEST(PrefsValuesTest, DrawerWidths) {
  struct Case {
    std::int64_t width;
    bool want;
  };
  // Both sides of each limit are tried: 399 and 400, 10000 and 10001.
  const Case cases[] = {
      {0, true},   {1, false},    {-400, false},  {399, false},
      {400, true}, {10000, true}, {10001, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDrawerWidth(c.width), c.want) << c.width;
}

TEST(PrefsValuesTest, CollapsedGroups) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool want;
  };
  // The 32 equal ids also show that repeats are accepted. In the 65-byte and empty rows the bad id
  // comes second, so a test that looked only at the first would be caught.
  const Case cases[] = {
      {"none", {}, true},
      {"32 ids", std::vector<std::string>(32, "g"), true},
      {"33 ids", std::vector<std::string>(33, "g"), false},
      {"64-byte id", {std::string(64, 'g')}, true},
      {"65-byte id", {"a", std::string(65, 'g')}, false},
      {"empty id", {"a", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSessionCollapsedGroups(c.ids), c.want) << c.name;
}

}  // namespace
}  // namespace qm
