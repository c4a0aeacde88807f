/*
 * Checks the quoting of paths, the text of both entries and the life of the login item on disk.
 * The fixture points XDG_CONFIG_HOME into a temporary folder, so Autostart::ForUser works on files
 * there and not on the user's own. The tests outside the fixture need no files: they call the text
 * functions, pass no config home, or set the environment.
 */
#include "desktop/internal/shell/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::shell {
namespace {

TEST(ExecLineTest, QuotesThePathTheWayDesktopEntriesWant) {
  struct Case {
    std::string exe;
    std::string want;
  };
  // The wanted strings are raw literals, so their backslashes are the ones in the file: $ gains
  // two before it, and a single backslash becomes four.
  const std::vector<Case> cases = {
      {"/opt/qm/quarrymint-desktop", R"("/opt/qm/quarrymint-desktop" -- x)"},
      {"/home/a b/qm", R"("/home/a b/qm" -- x)"},
      {"/tmp/$HOME/`id`/\"q\"", R"("/tmp/\\$HOME/\\`id\\`/\\"q\\"" -- x)"},
      {"/tmp/back\\slash", R"("/tmp/back\\\\slash" -- x)"},
      {"/tmp/100%/qm", R"("/tmp/100%%/qm" -- x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecLine(c.exe, "-- x"), c.want) << c.exe;
  // A line break would end the Exec value and start a second key, so the path is refused whole.
  EXPECT_FALSE(ExecLine("/tmp/a\nExec=/bin/evil", ""));
  EXPECT_FALSE(ExecLine("", ""));
}

TEST(EntryTextTest, CarriesTheMarkersTheShellLooksFor) {
  auto autostart = AutostartEntryText("/opt/qm/quarrymint-desktop");
  ASSERT_TRUE(autostart);
  EXPECT_NE(autostart->find("Exec=\"/opt/qm/quarrymint-desktop\" -- --launched-at-login\n"),
            std::string::npos);
  auto handler = SchemeHandlerEntryText("/opt/qm/quarrymint-desktop");
  ASSERT_TRUE(handler);
  EXPECT_NE(handler->find("Exec=\"/opt/qm/quarrymint-desktop\" -open -- %u\n"), std::string::npos);
  EXPECT_NE(handler->find("MimeType=x-scheme-handler/quarrymint;\n"), std::string::npos);
}

// dir_ must stay declared before config_, whose initializer uses it.
class AutostartTest : public ::testing::Test {
 protected:
  qmtest::TempDir dir_;
  qmtest::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Join("config")};
};

TEST_F(AutostartTest, SetStatusClearInTheUsersConfigFolder) {
  Autostart autostart = Autostart::ForUser();
  EXPECT_EQ(autostart.Path(), dir_.Join("config/autostart/quarrymint-desktop.desktop"));
  EXPECT_EQ(autostart.Status(), 0);
  EXPECT_EQ(autostart.Clear(), false) << "nothing to remove";

  ASSERT_TRUE(autostart.Set(true));
  EXPECT_EQ(autostart.Status(), 1);
  auto text = base::ReadFile(autostart.Path());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("--launched-at-login"), std::string::npos);

  ASSERT_TRUE(autostart.Set(false));
  EXPECT_EQ(autostart.Status(), 0);

  ASSERT_TRUE(autostart.Set(true));
  EXPECT_EQ(autostart.Clear(), true);
  EXPECT_EQ(autostart.Clear(), false);
}

TEST_F(AutostartTest, AnEntryTheSessionSkipsCountsAsOff) {
  Autostart autostart = Autostart::ForUser();
  // The second round replaces the first file, so each marker is tested alone.
  for (std::string line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    ASSERT_TRUE(base::WriteFileAtomic(autostart.Path(), "[Desktop Entry]\n" + line + "\n"));
    EXPECT_EQ(autostart.Status(), 0) << line;
  }
}

TEST_F(AutostartTest, ClearReportsWhatStopsIt) {
  Autostart autostart = Autostart::ForUser();
  // Something that is not a file where the entry belongs cannot be removed
  // by unlink; the caller must hear why.
  ASSERT_TRUE(base::MakeDirs(autostart.Path(), 0700));
  // unlink on a folder fails with an error other than ENOENT, so Clear reports it instead of
  // answering false.
  auto cleared = autostart.Clear();
  ASSERT_FALSE(cleared);
  EXPECT_NE(cleared.error().Text().find(autostart.Path()), std::string::npos);
  // The folder cannot be read as an entry, so it counts as off.
  EXPECT_EQ(autostart.Status(), 0);
}

TEST(AutostartNoHomeTest, UnknownWithoutAConfigFolder) {
  Autostart autostart(std::nullopt, "/opt/qm/quarrymint-desktop");
  EXPECT_EQ(autostart.Status(), -1);
  // Fails on the missing config home before the program's path, a usable one here, is looked at.
  EXPECT_FALSE(autostart.Set(true));
  EXPECT_FALSE(autostart.Clear());
}

TEST(XdgHomeTest, RelativeValuesAreIgnored) {
  qmtest::ScopedEnv home("HOME", "/home/someone");
  qmtest::ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  // Unset, so DataHome reaches HOME just as the relative value above does.
  qmtest::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(ConfigHome(), "/home/someone/.config");
  EXPECT_EQ(DataHome(), "/home/someone/.local/share");
}

}  // namespace
}  // namespace qm::shell
