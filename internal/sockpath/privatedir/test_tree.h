// Test support for folder judgements: a temporary folder, named by its real
// path (the temporary folder itself may be reached through a link), in which
// a test lays out folders with exact modes, links and files.
//
//   qm::privatedir::TestTree tree;
//   tree.Dir("open", 0777);
//   tree.Link("via", "open");
//   EXPECT_EQ(tree.Path("via"), tree.Root() + "/via");
//
// Only for tests: failures are reported to GoogleTest, not returned.
//
// Thread-safety: owned by one test thread.
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_TEST_TREE_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_TEST_TREE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace qm::privatedir {

class TestTree {
 public:
  TestTree() {
    char real[PATH_MAX];
    if (::realpath(dir_.Path().c_str(), real) == nullptr) {
      ADD_FAILURE() << "realpath " << dir_.Path();
      root_ = dir_.Path();
    } else {
      root_ = real;
    }
  }

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // A folder with exactly mode (no umask), its parents existing already.
  void Dir(std::string_view rel, mode_t mode) const {
    const std::string path = Path(rel);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << "mkdir " << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << "chmod " << path;
  }
  void Link(std::string_view rel, const std::string& target) const {
    const std::string path = Path(rel);
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << "symlink " << path;
  }
  void File(std::string_view rel) const {
    const std::string path = Path(rel);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << "create " << path;
    if (fd >= 0) ::close(fd);
  }
  mode_t Mode(std::string_view rel) const {
    struct stat st {};
    EXPECT_EQ(::lstat(Path(rel).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  ino_t Inode(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }

  // A user id that is not ours (and not root's when we are not root).
  static std::int64_t OtherUser() { return static_cast<std::int64_t>(::getuid()) + 1; }

 private:
  qmtest::TempDir dir_;
  std::string root_;
};

}  // namespace qm::privatedir

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_TEST_TREE_H_
