/*
 * Runs the loaders and savers for theme, palette, rail and tour against real files in a temporary
 * home. The two table tests put raw text in place, make one call, and compare the returned value
 * or the file left behind. The others cover a home folder that doesn't exist yet, a path that
 * can't be written or deleted, and files that must not be read. All of them rely on the functions
 * working out their path from the home folder on every call, so the home has to be set up before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <sys/stat.h>

#include <vector>

#include "base/files/files.h"
#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/qm/prefs_test_util.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

using testutil::Get;
using testutil::Put;

// Gives the tour's bool as text, so that it fits the string-returning load column beside the other
// choices.
std::string TourText() { return LoadTourSeen() ? "seen" : "not seen"; }

// Each row pairs the raw file text with the value the loader must give, and no row expects an
// error because loading has no way to report one.
TEST(PagePrefsTest, LoadFallsBackToTheDefault) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> content;  // nullopt: no file
    std::function<std::string()> load;
    std::string want;
  };
  // The "broken" row lacks its closing brace, so it fails in parsing, while "other word" parses
  // and fails the value test. A palette id holds at most 32 characters, one letter and 31 more, so
  // 33 is the first length refused. For the rail, null and a quoted "true" must give the empty
  // answer, not "expanded", since only a real bool counts as a choice.
  const Case cases[] = {
      {"theme: no file", "desktop-theme.json", std::nullopt, LoadThemeChoice, "system"},
      {"theme: dark", "desktop-theme.json", R"({"theme":"dark"})", LoadThemeChoice, "dark"},
      {"theme: key case and unknown keys", "desktop-theme.json", R"({"Theme":"light","x":1})",
       LoadThemeChoice, "light"},
      {"theme: system", "desktop-theme.json", R"({"theme":"system"})", LoadThemeChoice, "system"},
      {"theme: other word", "desktop-theme.json", R"({"theme":"sepia"})", LoadThemeChoice,
       "system"},
      {"theme: wrong type", "desktop-theme.json", R"({"theme":true})", LoadThemeChoice, "system"},
      {"theme: broken", "desktop-theme.json", R"({"theme":"dark")", LoadThemeChoice, "system"},
      {"theme: not an object", "desktop-theme.json", R"(["dark"])", LoadThemeChoice, "system"},

      {"palette: no file", "desktop-palette.json", std::nullopt, LoadPaletteChoice, "blue"},
      {"palette: id", "desktop-palette.json", R"({"palette":"sea-2"})", LoadPaletteChoice, "sea-2"},
      {"palette: capital letter", "desktop-palette.json", R"({"palette":"Sea"})", LoadPaletteChoice,
       "blue"},
      {"palette: 33 characters", "desktop-palette.json",
       R"({"palette":")" + std::string(33, 'a') + R"("})", LoadPaletteChoice, "blue"},

      {"rail: no file", "desktop-rail.json", std::nullopt, LoadRailChoice, ""},
      {"rail: empty object", "desktop-rail.json", "{}", LoadRailChoice, ""},
      {"rail: false", "desktop-rail.json", R"({"collapsed":false})", LoadRailChoice, "expanded"},
      {"rail: true", "desktop-rail.json", R"({"COLLAPSED":true})", LoadRailChoice, "collapsed"},
      {"rail: null", "desktop-rail.json", R"({"collapsed":null})", LoadRailChoice, ""},
      {"rail: quoted", "desktop-rail.json", R"({"collapsed":"true"})", LoadRailChoice, ""},

      {"tour: no file", "desktop-tour.json", std::nullopt, TourText, "not seen"},
      {"tour: seen", "desktop-tour.json", R"({"seen":true})", TourText, "seen"},
      {"tour: not a bool", "desktop-tour.json", R"({"seen":1})", TourText, "not seen"},
      {"tour: empty file", "desktop-tour.json", "", TourText, "not seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row keeps one row's file from being read by the next. It must exist
    // before load runs, as the loader looks up the folder at that moment.
    qmtest::TempHome home;
    // nullopt leaves no file at all, while an empty string creates a file of zero bytes, which the
    // "tour: empty file" row needs.
    if (c.content) Put(home.Join(c.file), *c.content);
    EXPECT_EQ(c.load(), c.want);
  }
}

// Covers the three outcomes of a save: the file is replaced, deleted, or left as it was because
// the value was refused.
TEST(PagePrefsTest, SaveWritesDeletesOrRefuses) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> before;  // nullopt: no file
    std::function<base::Expected<>()> save;
    std::string want_error;            // empty: the save succeeds
    std::optional<std::string> after;  // nullopt: no file
  };
  // Refused rows that start with a file repeat the same text in before and after, which proves
  // that the check comes ahead of any write. The quote inside sep"ia shows that the message
  // escapes the value it repeats. Deleting when there is no file must succeed, as in "system
  // without a file".
  const Case cases[] = {
      {"theme: light", "desktop-theme.json", R"({"theme":"dark"})",
       [] { return SaveThemeChoice("light"); }, "", R"({"theme":"light"})"},
      {"theme: system deletes", "desktop-theme.json", R"({"theme":"dark"})",
       [] { return SaveThemeChoice("system"); }, "", std::nullopt},
      {"theme: system without a file", "desktop-theme.json", std::nullopt,
       [] { return SaveThemeChoice("system"); }, "", std::nullopt},
      {"theme: unknown word", "desktop-theme.json", R"({"theme":"dark"})",
       [] { return SaveThemeChoice("sep\"ia"); }, R"(unknown theme choice "sep\"ia")",
       R"({"theme":"dark"})"},
      {"theme: empty", "desktop-theme.json", std::nullopt, [] { return SaveThemeChoice(""); },
       R"(unknown theme choice "")", std::nullopt},

      {"palette: id", "desktop-palette.json", std::nullopt,
       [] { return SavePaletteChoice("sea-2"); }, "", R"({"palette":"sea-2"})"},
      {"palette: blue deletes", "desktop-palette.json", R"({"palette":"sea-2"})",
       [] { return SavePaletteChoice("blue"); }, "", std::nullopt},
      {"palette: capital letter", "desktop-palette.json", R"({"palette":"sea-2"})",
       [] { return SavePaletteChoice("Sea"); }, R"(unknown palette "Sea")",
       R"({"palette":"sea-2"})"},

      {"rail: collapsed", "desktop-rail.json", std::nullopt,
       [] { return SaveRailChoice("collapsed"); }, "", R"({"collapsed":true})"},
      {"rail: expanded", "desktop-rail.json", R"({"collapsed":true})",
       [] { return SaveRailChoice("expanded"); }, "", R"({"collapsed":false})"},
      {"rail: nothing deletes", "desktop-rail.json", R"({"collapsed":true})",
       [] { return SaveRailChoice(""); }, "", std::nullopt},
      {"rail: other word", "desktop-rail.json", R"({"collapsed":true})",
       [] { return SaveRailChoice("open"); }, "the rail's state is collapsed, expanded or nothing",
       R"({"collapsed":true})"},

      {"tour", "desktop-tour.json", std::nullopt, SaveTourSeen, "", R"({"seen":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempHome home;
    if (c.before) Put(home.Join(c.file), *c.before);
    base::Expected<> got = c.save();
    if (c.want_error.empty()) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      // ASSERT leaves the test here, since the next line reads an error that a successful result
      // doesn't have.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
    // Checked after refused saves too. Get returns nullopt for a missing file, so the one
    // comparison covers both content and deletion.
    EXPECT_EQ(Get(home.Join(c.file)), c.after);
    // Only files written by the save have their mode checked. After a refused save the file is
    // still the one Put created, with whatever mode the umask gave it.
    if (c.after && c.want_error.empty()) {
      EXPECT_EQ(testutil::Mode(home.Join(c.file)), 0600u);
    }
    // No temporary file is left beside the saved one.
    EXPECT_LE(testutil::Names(home.Path()).size(), 1u);
  }
}

// Two missing levels, "not" and "yet", show that the whole chain of folders is created and not
// just the last one.
TEST(PagePrefsTest, SaveCreatesTheHomeFolder) {
  qmtest::TempHome parent;
  const std::string home = parent.Join("not/yet");
  // Must come after parent, so that this value is the one in force when the save looks up the home
  // folder.
  qmtest::ScopedEnv env(qmtest::kHomeEnv, home);
  ASSERT_TRUE(SaveThemeChoice("dark"));
  EXPECT_EQ(LoadThemeChoice(), "dark");
  EXPECT_EQ(testutil::Names(home), std::set<std::string>{"desktop-theme.json"});
}

// The child "x" matters: an empty folder could be removed by a plain delete call, but one with
// something in it can't.
TEST(PagePrefsTest, SaveReportsFileSystemFailures) {
  qmtest::TempHome home;
  // A folder where the file belongs can be neither replaced nor deleted.
  std::filesystem::create_directories(home.Join("desktop-theme.json/x"));
  // "dark" takes the write path and "system" the delete path, so both have to pass their failure
  // on.
  for (const char* choice : {"dark", "system"}) {
    SCOPED_TRACE(choice);
    base::Expected<> got = SaveThemeChoice(choice);
    ASSERT_FALSE(got);
    // An errno ties the failure to a system call, as opposed to a refused choice.
    EXPECT_NE(got.error().Errno(), std::nullopt) << got.error().Text();
  }
}

// A FIFO at a preference path used to block start-up in open() before any
// window; a huge file was read whole. Both now count as unset, with a line.
TEST(PagePrefsTest, PlacedFifoOrHugeFileCountsAsUnset) {
  const std::vector<std::string> kinds = {"fifo", "huge"};
  for (const auto& kind : kinds) {
    qmtest::TempHome home;
    // Has to be in place before the load, or the line logged there would be missed.
    qmtest::LogCapture log;
    std::string path = home.Join("desktop-theme.json");
    if (kind == "fifo") {
      // Nothing ever opens the other end, so a loader that did a plain blocking open would hang
      // the test here instead of failing it.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      // The padding alone is base::kMaxReadFileBytes long, so the text around it takes the file
      // over the limit. The object is well formed and says "dark", so getting "system" means the
      // size was what ruled it out.
      Put(path, R"({"theme":"dark","pad":")" + std::string(base::kMaxReadFileBytes, ' ') + R"("})");
    }
    EXPECT_EQ(LoadThemeChoice(), "system") << kind;
    EXPECT_TRUE(log.Contains("prefs: ignoring an unreadable preference file")) << kind;
  }
}

}  // namespace
}  // namespace qm
