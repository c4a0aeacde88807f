// The folds' preference file in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "desktop/internal/bridge/terminaltree/folds.h"
#include "desktop/internal/qm/prefs_test_util.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kFile[] = "desktop-terminals-collapsed.json";

// The file's inode: a write replaces the file, so a new inode means a write.
ino_t Inode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST(TreeFoldsFile, FoldingTwiceWritesOnceAndExpandingAllRemovesTheFile) {
  qmtest::TempHome home;
  std::mutex mu;
  Folds f;
  f.Load();
  f.Save(mu);
  EXPECT_FALSE(qm::testutil::Get(home.Join(kFile)));

  {
    std::lock_guard lock(mu);
    f.Set("workstation/team/ws1", true);
  }
  f.Save(mu);
  EXPECT_EQ(qm::testutil::Get(home.Join(kFile)), R"({"rows":["workstation/team/ws1"]})");
  const ino_t first = Inode(home.Join(kFile));
  {
    std::lock_guard lock(mu);
    f.Set("workstation/team/ws1", true);
  }
  f.Save(mu);
  f.Save(mu);
  EXPECT_EQ(Inode(home.Join(kFile)), first);

  // A second App loads what the first kept, and writes nothing of its own.
  Folds second;
  second.Load();
  EXPECT_THAT(second.IDs("terminals"), ElementsAre("workstation/team/ws1"));
  second.Save(mu);
  EXPECT_EQ(Inode(home.Join(kFile)), first);

  {
    std::lock_guard lock(mu);
    f.Set("workstation/team/ws1", false);
  }
  f.Save(mu);
  EXPECT_FALSE(qm::testutil::Get(home.Join(kFile)));
}

TEST(TreeFoldsFile, AFailedSaveIsLoggedOnceAndLeavesNoTemporaryFile) {
  qmtest::TempHome home;
  qmtest::LogCapture log;
  // A folder where the file belongs: the rename onto it fails.
  std::filesystem::create_directory(home.Join(kFile));
  std::mutex mu;
  Folds f;
  {
    std::lock_guard lock(mu);
    f.Set("a", true);
  }
  f.Save(mu);
  f.Save(mu);
  const std::string line =
      "bridge: couldn't keep the Terminals route's folded rows on this device: ";
  auto failures = [&] {
    int n = 0;
    for (const std::string& l : log.Lines()) n += l.starts_with(line);
    return n;
  };
  EXPECT_EQ(failures(), 1);
  EXPECT_THAT(qm::testutil::Names(home.Path()), ElementsAre(kFile));

  // The next change tries again.
  {
    std::lock_guard lock(mu);
    f.Set("b", true);
  }
  f.Save(mu);
  EXPECT_EQ(failures(), 2);
  EXPECT_THAT(qm::testutil::Names(home.Path()), ElementsAre(kFile));
  EXPECT_TRUE(std::filesystem::is_directory(home.Join(kFile)));
}

TEST(TreeFoldsFile, ABrokenFileCountsAsNoFolds) {
  qmtest::TempHome home;
  for (const std::string body : {"not json", R"({"rows":"x"})", R"({"rows":[1]})"}) {
    qm::testutil::Put(home.Join(kFile), body);
    Folds f;
    f.Load();
    EXPECT_TRUE(f.IDs("terminals").empty()) << body;
  }
}

}  // namespace
}  // namespace qm::terminaltree
