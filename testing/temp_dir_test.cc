/*
 * Exercises the folder's whole life on the real file system: creation, a move, and removal despite
 * locked subfolders or links that point outside.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/files/atomic_write.h"
#include "base/files/files.h"

namespace qmtest {
namespace {

// Uses lstat so that a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(TempDirTest, IsAFreshPrivateFolderRemovedWithItsContent) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    ASSERT_EQ(path.front(), '/');
    // The temporary lives to the end of this statement, so both folders exist while their paths
    // are compared.
    EXPECT_NE(path, TempDir().Path());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(base::WriteFileAtomic(dir.Join("a/b/c.txt"), "x"));
    // A folder the test locked must not stop the cleanup.
    ASSERT_EQ(chmod(dir.Join("a/b").c_str(), 0500), 0);
    // The outer folder is locked last, because without search permission on "a" an ordinary user
    // could no longer reach "a/b".
    ASSERT_EQ(chmod(dir.Join("a").c_str(), 0), 0);

    TempDir moved = std::move(dir);
    EXPECT_EQ(moved.Path(), path);
    EXPECT_EQ(dir.Path(), "");
  }
  EXPECT_FALSE(Exists(path));
}

TEST(TempDirTest, RemoveTreeLeavesLinkTargetsAlone) {
  TempDir keep;
  ASSERT_TRUE(base::WriteFileAtomic(keep.Join("precious"), "x"));
  TempDir dir;
  ASSERT_EQ(symlink(keep.Path().c_str(), dir.Join("link").c_str()), 0);
  RemoveTree(dir.Path());
  EXPECT_FALSE(Exists(dir.Path()));
  // The fallback "gone" makes an unreadable file fail the comparison.
  EXPECT_EQ(base::ReadFile(keep.Join("precious")).value_or("gone"), "x");
}

}  // namespace
}  // namespace qmtest
