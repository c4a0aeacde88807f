/*
 * Writes a node-settings.json for each case, or none, and compares the whole Routes value and the
 * warning lines that LoadRoutes gives for it. Each case loads twice, with and without a warning
 * function, since the callback must not influence the switches.
 */
#include "desktop/internal/qm/routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/qm/prefs_test_util.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

TEST(LoadRoutesTest, ReadsTheTwoSwitches) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    Routes want;
    // The warning after "node settings unreadable (<path>), using the
    // defaults: settings file unusable: <path>"; nullopt: no warning.
    std::optional<std::string> warning;
  };
  // The four flags follow the field order of Routes: Terminals, TerminalsSet, Files, FilesSet. So
  // {true, false, true, false} means both routes on by default and neither set by the file.
  const Case cases[] = {
      {"no file", std::nullopt, {true, false, true, false}, std::nullopt},
      {"empty object", "{}", {true, false, true, false}, std::nullopt},
      {"terminals off",
       R"({"desktop.terminals": false})",
       {false, true, true, false},
       std::nullopt},
      {"retired key ignored",
       R"({"desktop.sessions": false, "desktop.files": false})",
       {true, false, false, true},
       std::nullopt},
      {"both set on",
       R"({"desktop.terminals": true, "desktop.files": true})",
       {true, true, true, true},
       std::nullopt},
      // One bad member costs the whole file, the good one included.
      {"quoted boolean",
       R"({"desktop.files": false, "desktop.terminals": "false"})",
       {true, false, true, false},
       R"(: "desktop.terminals" must be true or false)"},
      {"unknown key",
       R"({"desktop.terminal": true})",
       {true, false, true, false},
       R"(: unknown setting "desktop.terminal" (known settings: localbindings.default, )"
       R"(desktop.terminals, desktop.files, provider.lima, provider.wsl2))"},
      {"empty file", "  \n", {true, false, true, false}, " is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so no row reads the file of the one before. LoadRoutes takes no path
    // and looks in Home(), so this must exist before the call.
    qmtest::TempHome home;
    const std::string path = home.Join("node-settings.json");
    if (c.content) testutil::Put(path, *c.content);
    std::vector<std::string> lines;
    EXPECT_EQ(LoadRoutes([&](std::string line) { lines.push_back(std::move(line)); }), c.want);
    if (c.warning) {
      // Comparing the whole vector also demands exactly one line. The path stands in it twice:
      // once from LoadRoutes, once from the loader's error.
      EXPECT_EQ(lines, std::vector<std::string>{
                           "node settings unreadable (" + path +
                           "), using the defaults: settings file unusable: " + path + *c.warning});
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Without a warning function the outcome is the same.
    EXPECT_EQ(LoadRoutes(nullptr), c.want);
  }
}

}  // namespace
}  // namespace qm
