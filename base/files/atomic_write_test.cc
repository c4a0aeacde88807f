/*
 * Runs WriteFileAtomic against real folders and checks content, mode and leftovers. The fixture's
 * List() is the means of spotting a stray temporary file: tests compare the folder's names with
 * the exact set expected after a write or a failure. The last test sets several writers and a
 * reader on one path to show that replacement is whole.
 */
#include "base/files/atomic_write.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files/files.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

// Reads back what the file system holds, independently of the code that wrote it.
class AtomicWriteTest : public ::testing::Test {
 protected:
  // Names in folder, sorted.
  std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set, just like an empty folder.
    if (DIR* d = opendir(folder.c_str())) {
      while (const dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(d);
    }
    return names;
  }
  mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, so the result compares directly with a mode such as 0600.
    return st.st_mode & 07777;
  }
  qmtest::TempDir dir_;
};

TEST_F(AtomicWriteTest, CreatesThenReplacesWithTheAskedMode) {
  std::string path = dir_.Join("state.json");
  ASSERT_TRUE(WriteFileAtomic(path, "first, longer content", 0600));
  EXPECT_EQ(ReadFile(path).value_or("error"), "first, longer content");
  EXPECT_EQ(Mode(path), 0600u);

  // The umask must not narrow the mode, and a replacement takes the new one.
  mode_t old_umask = umask(077);
  // Nine bytes with a NUL inside replace a longer text, so a leftover tail or a cut at the NUL
  // would both show.
  Expected<> ok = WriteFileAtomic(path, std::string("new\0bytes", 9), 0644);
  // The umask belongs to the whole process, and a failing ASSERT returns at once, so it is
  // restored before the result is checked.
  umask(old_umask);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ReadFile(path).value_or("error"), std::string("new\0bytes", 9));
  EXPECT_EQ(Mode(path), 0644u);
  EXPECT_EQ(List(dir_.Path()), std::set<std::string>{"state.json"});
}

TEST_F(AtomicWriteTest, CreatesMissingFolders) {
  std::string path = dir_.Join("a/b/file");
  ASSERT_TRUE(WriteFileAtomic(path, "x", 0640));
  EXPECT_EQ(ReadFile(path).value_or("error"), "x");
  EXPECT_EQ(Mode(path), 0640u);
  // Mode 0640 gives the group something, so the folders are asked for with 0755; the check covers
  // the owner's bits alone.
  EXPECT_EQ(Mode(dir_.Join("a")) & 0700, 0700u);
  EXPECT_EQ(List(dir_.Join("a/b")), std::set<std::string>{"file"});
}

// The rename acts on the name itself, so the link is swapped for a regular file and the file it
// pointed to keeps its content.
TEST_F(AtomicWriteTest, ReplacesASymlinkInsteadOfWritingThroughIt) {
  std::string target = dir_.Join("target");
  ASSERT_TRUE(WriteFileAtomic(target, "original"));
  std::string link = dir_.Join("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "replaced"));
  EXPECT_EQ(ReadFile(target).value_or("error"), "original");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and report a regular file either
  // way.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(AtomicWriteTest, FailuresLeaveNothingBehindAndNameThePath) {
  ASSERT_TRUE(WriteFileAtomic(dir_.Join("plain"), "x"));
  // The inner folder keeps "busy" from being empty for the case where a folder blocks the rename.
  ASSERT_TRUE(MakeDirs(dir_.Join("busy/inside"), 0755));
  struct Case {
    const char* name;
    std::string path;
    int want_errno;
    std::string folder;  // must hold nothing new afterwards
  };
  const std::vector<Case> cases = {
      // The parent is a file: no folder, no temporary file can be made.
      {"parent is a file", dir_.Join("plain/child"), ENOTDIR, dir_.Path()},
      // The temporary file is made and written; only the rename fails (a
      // non-empty folder is in the way), so cleanup is what this checks.
      {"target is a folder", dir_.Join("busy"), EISDIR, dir_.Path()},
      {"no file name", dir_.Path() + "/", EISDIR, dir_.Path()},
  };
  // Taken after the set-up, so it already holds "plain" and "busy"; each failed write must leave
  // exactly these names.
  const std::set<std::string> before = List(dir_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<> ok = WriteFileAtomic(c.path, "content");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Errno(), c.want_errno) << ok.error().Text();
    EXPECT_NE(ok.error().Text().find(c.path), std::string::npos) << ok.error().Text();
    EXPECT_EQ(List(c.folder), before);
  }
  EXPECT_EQ(ReadFile(dir_.Join("plain")).value_or("error"), "x");
}

TEST_F(AtomicWriteTest, ConcurrentWritersNeverLeaveATornFile) {
  // Contents of different lengths, so a mix of two would show in the size too.
  const std::string path = dir_.Join("shared");
  std::vector<std::string> contents;
  // Gives 4096 times "a" up to 16384 times "d", so each content is known by both its letter and
  // its length.
  for (int i = 0; i < 4; ++i) contents.push_back(std::string(4096 * (i + 1), char('a' + i)));
  const std::set<std::string> valid(contents.begin(), contents.end());
  // The file must exist before the reader starts, because a failed read counts as bad.
  ASSERT_TRUE(WriteFileAtomic(path, contents[0]));

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failed_writes{0};
  std::thread reader([&] {
    while (!done) {
      Expected<std::string> got = ReadFile(path);
      // Worker threads just count problems; the expectations run on the main thread after the
      // joins. A missing file counts too, as the rename must leave no moment without one.
      if (!got || !valid.contains(*got)) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& content : contents) {
    // Each writer owns a copy of its content and shares the path and the failure counter by
    // reference.
    writers.emplace_back([&, content] {
      for (int i = 0; i < 50; ++i) {
        if (!WriteFileAtomic(path, content)) ++failed_writes;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  // Set once all 200 writes are over, so the reader keeps checking throughout; it is joined before
  // the locals it refers to go away.
  done = true;
  reader.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_TRUE(valid.contains(ReadFile(path).value_or("error")));
  EXPECT_EQ(List(dir_.Path()), std::set<std::string>{"shared"});
}

}  // namespace
}  // namespace base
