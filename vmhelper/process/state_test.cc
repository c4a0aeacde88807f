/*
 * Checks the exact text of a state document, when StateFile rewrites its file and when it leaves
 * it alone, and the form of a log line. Two of the file tests compare the disk with stateJSON's
 * own output, so key order and escaping rest on the first test.
 */
#include "vmhelper/process/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files/files.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/log.h"

namespace vz {
namespace {

TEST(StateJSONTest, CompactWithKeysInByteOrder) {
  StateDocument doc{.capsulePort = 0, .networkGaveUp = true, .pid = 42, .sshPort = 2222,
                    .state = "running", .vmm = "virtualization"};
  EXPECT_EQ(stateJSON(doc),
            R"({"capsulePort":0,"networkGaveUp":true,"pid":42,"sshPort":2222,)"
            R"("state":"running","vmm":"virtualization"})");
  doc.state = "failed";
  // The key appears only once a cause is set, sorted between capsulePort and networkGaveUp, with
  // the quotes in its text escaped.
  doc.error = "read vm.json: \"cpus\" is missing";
  EXPECT_EQ(stateJSON(doc),
            R"({"capsulePort":0,"error":"read vm.json: \"cpus\" is missing","networkGaveUp":true,)"
            R"("pid":42,"sshPort":2222,"state":"failed","vmm":"virtualization"})");
}

TEST(StateFileTest, WritesADocumentAndNewlineWheneverItChanges) {
  qmtest::TempDir dir;
  StateFile file(dir.Join("state.json"));
  StateDocument doc{.pid = 1, .sshPort = 22, .state = "starting", .vmm = "virtualization"};
  EXPECT_TRUE(file.write(doc));
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(doc) + "\n");
  EXPECT_FALSE(file.write(doc)) << "the same document again";
  doc.networkGaveUp = true;
  EXPECT_TRUE(file.write(doc)) << "a change of networkGaveUp alone";
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(doc) + "\n");
  doc.state = "running";
  EXPECT_TRUE(file.write(doc));
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(doc) + "\n");
}

TEST(StateFileTest, AFatalEndIsWrittenOnceAndNothingAfterIt) {
  qmtest::TempDir dir;
  StateFile file(dir.Join("state.json"));
  StateDocument doc{
      .capsulePort = 7, .pid = 1, .sshPort = 22, .state = "starting", .vmm = "virtualization"};
  file.remember(doc);
  // Nothing has been written yet, so the ports and pid in the failed document can come only from
  // remember().
  file.fail("read vm.json: gone");
  StateDocument failed = doc;
  failed.state = "failed";
  failed.error = "read vm.json: gone";
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(failed) + "\n");
  doc.state = "running";
  EXPECT_FALSE(file.write(doc)) << "a process that is ending is never shown running";
  file.fail("a second cause");
  EXPECT_EQ(*base::ReadFile(dir.Join("state.json")), stateJSON(failed) + "\n");
}

TEST(StateFileTest, FailedWriteLeavesTheOldFile) {
  qmtest::TempDir dir;
  StateFile file(dir.Join("state.json"));
  StateDocument doc{.state = "starting", .vmm = "virtualization"};
  ASSERT_TRUE(file.write(doc));
  // Mode 0500 takes away the right to create or rename files in the folder, while the old
  // state.json can still be read.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
  doc.state = "running";
  bool wrote = file.write(doc);
  // Restored before the skip and the checks, so the folder is writable again however the test
  // ends.
  chmod(dir.Path().c_str(), 0700);
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  EXPECT_FALSE(wrote);
  EXPECT_NE(base::ReadFile(dir.Join("state.json"))->find("starting"), std::string::npos);
}

TEST(LogLineTest, UtcSecondsThenTheMessageAsGiven) {
  using namespace std::chrono;
  // The 900 ms are cut off, not rounded up: the second stays 26.
  auto t = sys_days{2026y / December / 15} + 6h + 12min + 26s + 900ms;
  EXPECT_EQ(formatLogLine(t, "state running"), "2026-12-15T06:12:26Z state running\n");
  // A newline inside a message passes through, so its second line carries no time stamp.
  EXPECT_EQ(formatLogLine(t, "a\nb"), "2026-12-15T06:12:26Z a\nb\n");
}

}  // namespace
}  // namespace vz
