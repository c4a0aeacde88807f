/*
 * Checks the JSON text of the state document, the rule for rewriting its file, and the format of a
 * log line. The file tests run in a temporary folder and compare the bytes on disk with what
 * stateJSON returns, so a change of format shows up only in the first test.
 */
#include "vmhelper/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files/files.h"
#include "testing/temp_dir.h"
#include "vmhelper/log.h"

namespace vz {
namespace {

TEST(StateJSONTest, CompactWithKeysInByteOrder) {
  StateDocument doc{.capsulePort = 0, .networkGaveUp = true, .pid = 42, .sshPort = 2222,
                    .state = "running", .vmm = "virtualization"};
  EXPECT_EQ(stateJSON(doc),
            R"({"capsulePort":0,"networkGaveUp":true,"pid":42,"sshPort":2222,)"
            R"("state":"running","vmm":"virtualization"})");
}

TEST(StateFileTest, WritesADocumentAndNewlineOnlyWhenTheWordChanges) {
  qmtest::TempDir dir;
  StateFile file(dir.Join("state.json"));
  StateDocument doc{.pid = 1, .sshPort = 22, .state = "starting", .vmm = "virtualization"};
  EXPECT_TRUE(file.write(doc));
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(doc) + "\n");
  doc.networkGaveUp = true;
  EXPECT_FALSE(file.write(doc)) << "a change of networkGaveUp alone is not written";
  // The only boolean set to true is networkGaveUp, so finding no "true" proves the file still
  // holds the first document.
  EXPECT_EQ(base::ReadFile(dir.Join("state.json"))->find("true"), std::string::npos);
  doc.state = "running";
  EXPECT_TRUE(file.write(doc));
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(doc) + "\n");
}

TEST(StateFileTest, FailedWriteLeavesTheOldFile) {
  qmtest::TempDir dir;
  StateFile file(dir.Join("state.json"));
  StateDocument doc{.state = "starting", .vmm = "virtualization"};
  ASSERT_TRUE(file.write(doc));
  // Without write permission on the folder no new file can be created in it, which makes the
  // atomic write fail.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
  doc.state = "running";
  bool wrote = file.write(doc);
  // Restored before any check can leave the test, so that the folder can be cleaned up.
  chmod(dir.Path().c_str(), 0700);
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  EXPECT_FALSE(wrote);
  EXPECT_NE(base::ReadFile(dir.Join("state.json"))->find("starting"), std::string::npos);
}

TEST(LogLineTest, UtcSecondsThenTheMessageAsGiven) {
  using namespace std::chrono;
  // The 900 ms must be cut off, not rounded: the expected second is 26.
  auto t = sys_days{2026y / December / 15} + 6h + 12min + 26s + 900ms;
  EXPECT_EQ(formatLogLine(t, "state running"), "2026-12-15T06:12:26Z state running\n");
  EXPECT_EQ(formatLogLine(t, "a\nb"), "2026-12-15T06:12:26Z a\nb\n");
}

}  // namespace
}  // namespace vz
