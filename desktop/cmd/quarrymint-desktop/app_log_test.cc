/*
 * Checks the app log against real files in temporary home folders, which QUARRYMINT_HOME selects.
 * Each test installs a LogCapture before it opens the log, so lines that do not go to the file can
 * be seen there. The tests cover appending and handing the log back, file modes, a home that
 * cannot be made, and rotation.
 */
#include "desktop/cmd/quarrymint-desktop/app_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/log/log.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::quarrymint_desktop {
namespace {

using ::testing::ElementsAre;

// Returns an empty string when the file is missing, so a caller's match fails instead of the read.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppLogTest, AppendsStampedLinesToTheHomeFolderLog) {
  qmtest::TempDir dir;
  // The home folder does not exist yet: the log makes it.
  qmtest::ScopedEnv home("QUARRYMINT_HOME", dir.Join("a/b"));
  qmtest::LogCapture before;  // where lines went until the log opened
  const std::string path = dir.Join("a/b/desktop.log");
  EXPECT_EQ(appLogPath(), path);

  // Opens the log twice to show that a second run adds to the file and does not truncate it.
  for (const char* message : {"first run", "second run"}) {
    std::function<void()> close = openAppLog();
    base::Log(message);
    close();
  }
  base::Log("after closing");

  std::istringstream lines(readFile(path));
  std::string one, two, more;
  std::getline(lines, one);
  std::getline(lines, two);
  // No third line: "after closing" must not have reached the file.
  EXPECT_FALSE(std::getline(lines, more));
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )";
  EXPECT_TRUE(RE2::FullMatch(one, stamp + "first run")) << one;
  EXPECT_TRUE(RE2::FullMatch(two, stamp + "second run")) << two;
  // The closer gave the log back to where it was before.
  EXPECT_THAT(before.Lines(), ElementsAre("after closing"));

  // The log names workstations and failures: this user's alone, and so are
  // the folders it had to make.
  for (const auto& [file, mode] : {std::pair{path, 0600u}, std::pair{dir.Join("a/b"), 0700u},
                                   std::pair{dir.Join("a"), 0700u}}) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, mode) << file;
  }
}

TEST(AppLogTest, AnExistingHomeFolderKeepsItsMode) {
  qmtest::TempDir dir;
  ASSERT_EQ(mkdir(dir.Join("home").c_str(), 0755), 0);
  // mkdir's mode is cut by the umask (0755 under 077 becomes 0700), so chmod sets the exact mode
  // the test compares with.
  ASSERT_EQ(chmod(dir.Join("home").c_str(), 0755), 0);
  qmtest::ScopedEnv home("QUARRYMINT_HOME", dir.Join("home"));
  qmtest::LogCapture before;
  std::function<void()> close = openAppLog();
  base::Log("line");
  close();
  struct stat st {};
  ASSERT_EQ(stat(dir.Join("home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(dir.Join("home/desktop.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppLogTest, UnusableHomeLeavesTheLogWhereItWas) {
  qmtest::TempDir dir;
  // A regular file as the parent makes the home folder impossible to create, whatever the user's
  // rights.
  std::ofstream(dir.Join("file")) << "not a folder";
  qmtest::ScopedEnv home("QUARRYMINT_HOME", dir.Join("file/home"));
  qmtest::LogCapture before;
  std::function<void()> close = openAppLog();
  base::Log("still here");
  close();
  EXPECT_THAT(before.Lines(), ElementsAre("still here"));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("file/home")));
}

TEST(AppLogTest, AFullLogIsKeptAsDotOneAndANewOneBegins) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv home("QUARRYMINT_HOME", dir.Path());
  qmtest::LogCapture before;
  const std::string path = dir.Join("desktop.log");
  // Exactly at the limit (10 << 20 is 10,485,760 bytes), so the next line has to go to a new file.
  std::ofstream(path) << std::string(appLogMaxBytes, 'x');
  std::ofstream(path + ".1") << "older";
  std::function<void()> close = openAppLog();
  base::Log("fresh");
  close();
  // The size shows that the full log replaced the five-byte "older" file.
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), appLogMaxBytes);
  EXPECT_TRUE(RE2::FullMatch(readFile(path), R"(\d{4}/\d\d/\d\d \S+ fresh\n)")) << readFile(path);
}

}  // namespace
}  // namespace qm::quarrymint_desktop
