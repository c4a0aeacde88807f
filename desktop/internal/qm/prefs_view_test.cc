/*
 * Checks how three kinds of view preferences go to and from JSON files in a temporary home: the
 * session view, the workstations view and the collapsed terminals. The load tests write raw text
 * with Put, call the loader and compare the whole result; the save tests call the saver and
 * compare the exact file text with Get. Loading falls back to defaults where a value is refused,
 * while saving writes what it is handed, so a saved value need not come back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/qm/prefs_test_util.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

using testutil::Get;
using testutil::Put;

constexpr char kSessionFile[] = "desktop-session-view.json";
constexpr char kWorkstationsFile[] = "desktop-workstations-view.json";
constexpr char kTerminalsFile[] = "desktop-terminals-collapsed.json";

// A session view in which every field differs from its default.
SessionViewPrefs Chosen() {
  // DrawerWidth sits on the upper bound: 10000 is kept, while the load table below shows 10001
  // refused.
  return {.Timestamps = "off",
          .ToolLevel = "grouped",
          .ShowMode = "people",
          .ConversationWidth = "full",
          .DrawerDock = "float",
          .DrawerWidth = 10000,
          .Scope = "all",
          .Collapsed = {"g1", "g2"}};
}

// Serves both as load input and as the exact text a save must produce, so the key order and the
// lack of spaces matter.
constexpr char kChosenJSON[] =
    R"({"timestamps":"off","toolLevel":"grouped","showMode":"people","conversationWidth":"full",)"
    R"("drawerDock":"float","drawerWidth":10000,"scope":"all","collapsed":["g1","g2"]})";

// Puts a comma before each id but the first, which it knows by out being still empty: a and b give
// ["a","b"]. Nothing is escaped, so ids must hold no quotes or backslashes.
std::string Quoted(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "\"" : ",\"") + id + "\"";
  return "[" + out + "]";
}

TEST(SessionViewPrefsTest, Load) {
  const SessionViewPrefs defaults;
  // Starts from the defaults with Timestamps "off", the good value that the bad rows carry along.
  // A row that wants this shows that only the bad field was lost; a row that wants plain defaults
  // shows that the whole file was dropped.
  auto with = [](auto change) {
    SessionViewPrefs p;
    p.Timestamps = "off";
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    SessionViewPrefs want;
  };
  // The limits are tested from both sides: widths 400 and 399, ids of 64 and 65 bytes. One id that
  // is too long or empty costs the whole list, even the good "a" beside it.
  const Case cases[] = {
      {"no file", std::nullopt, defaults},
      {"every field chosen", kChosenJSON, Chosen()},
      {"keys in any case, unknown keys ignored",
       R"({"TIMESTAMPS":"off","DrawerWidth":400,"extra":[1]})",
       with([](SessionViewPrefs& p) { p.DrawerWidth = 400; })},
      {"width below the minimum costs only the width", R"({"timestamps":"off","drawerWidth":399})",
       with([](SessionViewPrefs&) {})},
      {"width above the maximum", R"({"timestamps":"off","drawerWidth":10001})",
       with([](SessionViewPrefs&) {})},
      {"unknown word costs only its field", R"({"timestamps":"off","toolLevel":"loud"})",
       with([](SessionViewPrefs&) {})},
      {"33 collapsed ids",
       R"({"timestamps":"off","collapsed":)" + Quoted(std::vector<std::string>(33, "g")) + "}",
       with([](SessionViewPrefs&) {})},
      {"a 65-byte collapsed id",
       R"({"timestamps":"off","collapsed":)" + Quoted({"a", std::string(65, 'g')}) + "}",
       with([](SessionViewPrefs&) {})},
      {"a 64-byte collapsed id",
       R"({"timestamps":"off","collapsed":)" + Quoted({std::string(64, 'g')}) + "}",
       with([](SessionViewPrefs& p) { p.Collapsed = {std::string(64, 'g')}; })},
      {"an empty collapsed id", R"({"timestamps":"off","collapsed":["a",""]})",
       with([](SessionViewPrefs&) {})},
      {"null values", R"({"timestamps":"off","scope":null,"collapsed":null})",
       with([](SessionViewPrefs&) {})},
      // A value of the wrong type anywhere: nothing is kept.
      {"width as a string", R"({"timestamps":"off","drawerWidth":"wide"})", defaults},
      {"width with a fraction", R"({"timestamps":"off","drawerWidth":500.5})", defaults},
      {"word as a number", R"({"timestamps":"off","scope":1})", defaults},
      {"collapsed as a string", R"({"timestamps":"off","collapsed":"g1"})", defaults},
      {"collapsed id as a number", R"({"timestamps":"off","collapsed":["g1",2]})", defaults},
      {"not an object", R"(["off"])", defaults},
      {"broken", R"({"timestamps":"off")", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop and before Put, so each row starts without a file left by the row
    // before.
    qmtest::TempHome home;
    // A nullopt row writes nothing, which is a different case from a file with broken content.
    if (c.content) Put(home.Join(kSessionFile), *c.content);
    EXPECT_EQ(LoadSessionViewPrefs(), c.want);
  }
}

TEST(SessionViewPrefsTest, SaveWritesTheRecordAsGiven) {
  SessionViewPrefs odd;
  odd.Scope = "everyone";  // not tested on the way out; the caller tests
  odd.DrawerWidth = 5;
  struct Case {
    const char* name;
    SessionViewPrefs p;
    std::string want;
  };
  // The default width 0 lies below the minimum of a load, yet it reads back as 0, because a
  // refused width falls back to that same default. Likewise null reads back as an empty list.
  const Case cases[] = {
      {"defaults, no collapsed ids as null", SessionViewPrefs{},
       R"({"timestamps":"relative","toolLevel":"short","showMode":"everything",)"
       R"("conversationWidth":"centered","drawerDock":"bottom","drawerWidth":0,"scope":"mine",)"
       R"("collapsed":null})"},
      {"every field chosen", Chosen(), kChosenJSON},
      {"values the tests refuse", odd,
       R"({"timestamps":"relative","toolLevel":"short","showMode":"everything",)"
       R"("conversationWidth":"centered","drawerDock":"bottom","drawerWidth":5,"scope":"everyone",)"
       R"("collapsed":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempHome home;
    base::Expected<> ok = SaveSessionViewPrefs(c.p);
    // Ends the test on a failed save, since the checks below read the file it should have written.
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(Get(home.Join(kSessionFile)), c.want);
    // Only the owner may read or write the file.
    EXPECT_EQ(testutil::Mode(home.Join(kSessionFile)), 0600u);
  }
}

TEST(WorkstationsViewPrefsTest, LoadTakesEachFieldOnItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    WorkstationsViewPrefs want;
  };
  // Unlike in the session view, a value of the wrong type costs only its own field: tab 5 gives
  // the default "all", and "status" beside it is kept.
  const Case cases[] = {
      {"no file", std::nullopt, {"all", "namespace"}},
      {"both chosen", R"({"tab":"cloud","grouping":"provider"})", {"cloud", "provider"}},
      {"key case", R"({"TAB":"local","Grouping":"none"})", {"local", "none"}},
      {"unknown tab", R"({"tab":"remote","grouping":"status"})", {"all", "status"}},
      {"tab of the wrong type", R"({"tab":5,"grouping":"status"})", {"all", "status"}},
      {"grouping of the wrong type",
       R"({"tab":"local","grouping":["none"]})",
       {"local", "namespace"}},
      {"not an object", "null", {"all", "namespace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempHome home;
    if (c.content) Put(home.Join(kWorkstationsFile), *c.content);
    EXPECT_EQ(LoadWorkstationsViewPrefs(), c.want);
  }
}

TEST(WorkstationsViewPrefsTest, SaveWritesTheRecordAsGiven) {
  qmtest::TempHome home;
  ASSERT_TRUE(SaveWorkstationsViewPrefs({.Tab = "local", .Grouping = "odd"}));
  EXPECT_EQ(Get(home.Join(kWorkstationsFile)), R"({"tab":"local","grouping":"odd"})");
  // The unknown grouping reached the file, but the load refuses it and gives "namespace", while
  // the tab survives.
  EXPECT_EQ(LoadWorkstationsViewPrefs(), (WorkstationsViewPrefs{"local", "namespace"}));
}

TEST(TerminalsCollapsedTest, Load) {
  using Rows = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    Rows want;
  };
  // One id of the wrong type costs the whole list here. In the byte order row "B" is 0x42 and "a"
  // is 0x61, and the first UTF-8 byte of the accented letter is 0xc3, so it sorts last; a sort
  // that ignores case or follows a locale would fail.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"sorted, without empty or repeated ids", R"({"rows":["b","a","","b"]})", {"a", "b"}},
      {"byte order", R"({"Rows":["b","B","a","\u00e9"]})", {"B", "a", "b", "\xc3\xa9"}},
      {"null", R"({"rows":null})", {}},
      {"not a list", R"({"rows":"a"})", {}},
      {"an id of the wrong type", R"({"rows":["a",1]})", {}},
      {"broken", R"({"rows":["a"])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempHome home;
    if (c.content) Put(home.Join(kTerminalsFile), *c.content);
    EXPECT_EQ(LoadTerminalsCollapsed(), c.want);
  }
}

TEST(TerminalsCollapsedTest, SaveKeepsTheOrderGivenAndDeletesForNone) {
  qmtest::TempHome home;
  ASSERT_TRUE(SaveTerminalsCollapsed({"b", "a", "b"}));
  // The repeated "b" and the given order stay in the file: sorting and dropping repeats belong to
  // the load.
  EXPECT_EQ(Get(home.Join(kTerminalsFile)), R"({"rows":["b","a","b"]})");
  EXPECT_EQ(testutil::Mode(home.Join(kTerminalsFile)), 0600u);
  ASSERT_TRUE(SaveTerminalsCollapsed({}));
  // A missing file loads as an empty list, so deleting it loses nothing.
  EXPECT_EQ(Get(home.Join(kTerminalsFile)), std::nullopt);
  // Nothing to delete is no error either.
  EXPECT_TRUE(SaveTerminalsCollapsed({}));
}

}  // namespace
}  // namespace qm
