/*
 * Runs the file helpers against real files, folders and a FIFO, checking the errno or cause behind
 * a failure as well as the results. Tests that need input build it with Put, which itself goes
 * through WriteAll, and then call the helper on a path under the fixture's folder. GoogleTest
 * constructs a new fixture per test, so names such as "file" can recur without clashing.
 */
#include "base/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  // ASSERT macros need a void function and leave only Put when they fail; the calling test goes
  // on.
  void Put(const std::string& path, const std::string& content) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(WriteAll(fd.get(), content));
  }
  qmtest::TempDir dir_;
};

TEST_F(FilesTest, ReadFileReturnsBytesExactly) {
  // The explicit length keeps the bytes after the NUL: 5 for "line\n", 1 for the NUL, 6 for
  // "binary" and 1 for \xff make 13.
  std::string content("line\n\0binary\xff", 13);
  content += std::string(200000, 'x');  // more than one read
  Put(dir_.Join("f"), content);
  Expected<std::string> got = ReadFile(dir_.Join("f"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, content);

  Put(dir_.Join("empty"), "");
  EXPECT_EQ(ReadFile(dir_.Join("empty")).value_or("error"), "");
}

TEST_F(FilesTest, ReadFileReadsFilesThatReportNoSize) {
  // A reported size of zero passes the size check and reserves nothing, so the content comes from
  // the read loop alone.
  Expected<std::string> got = ReadFile("/proc/self/status");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_NE(got->find("Pid:"), std::string::npos);
}

TEST_F(FilesTest, ReadFileErrorsKeepErrnoAndPath) {
  struct Case {
    std::string path;
    int want_errno;
  };
  Put(dir_.Join("file"), "x");
  // The first two fail in open itself. A folder opens read-only without error, so its EISDIR comes
  // from the type check on the descriptor.
  const Case cases[] = {
      {dir_.Join("missing"), ENOENT},
      {dir_.Join("file/below"), ENOTDIR},
      {dir_.Path(), EISDIR},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = ReadFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Errno(), c.want_errno) << got.error().Text();
    EXPECT_NE(got.error().Text().find(c.path), std::string::npos) << got.error().Text();
  }
}

// Files someone else put in place: a FIFO must not block the open (a hang of
// the start-up thread before any window) and a huge file must not be loaded.
TEST_F(FilesTest, ReadFileRefusesFifosAndFilesOverTheLimit) {
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0600), 0);
  Put(dir_.Join("big"), std::string(kMaxReadFileBytes + 1, 'x'));
  Put(dir_.Join("small"), std::string(100, 'x'));
  struct Case {
    std::string path;
    std::size_t max_bytes;
    const Error* want;
  };
  // The type check comes before the size check, so /dev/zero is refused before a read that would
  // never end. The limit is inclusive: 100 bytes fail against 99 and pass against 100.
  const Case cases[] = {
      {dir_.Join("fifo"), kMaxReadFileBytes, &ErrNotRegularFile},
      {"/dev/zero", kMaxReadFileBytes, &ErrNotRegularFile},
      {dir_.Join("big"), kMaxReadFileBytes, &ErrFileTooLarge},
      {dir_.Join("small"), 99, &ErrFileTooLarge},
      {dir_.Join("small"), 100, nullptr},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = ReadFile(c.path, c.max_bytes);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << c.path << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    EXPECT_TRUE(Is(got.error(), *c.want)) << got.error().Text();
    EXPECT_NE(got.error().Text().find(c.path), std::string::npos) << got.error().Text();
  }
}

TEST_F(FilesTest, MakeDirsCreatesMissingParentsAndAcceptsExisting) {
  // The trailing slash must not count as an empty last name: the parent is found before "c", and
  // the recursion climbs to "a" before each level is retried.
  std::string deep = dir_.Join("a/b/c/");
  ASSERT_TRUE(MakeDirs(deep, 0755));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MakeDirs(deep, 0755));
  EXPECT_TRUE(MakeDirs(dir_.Join("a"), 0755));

  Put(dir_.Join("file"), "x");
  // The file itself gives EEXIST, which becomes ENOTDIR once stat shows no folder; below the file,
  // mkdir reports ENOTDIR directly.
  for (const std::string& blocked : {dir_.Join("file"), dir_.Join("file/sub/deeper")}) {
    Expected<> ok = MakeDirs(blocked, 0755);
    ASSERT_FALSE(ok) << blocked;
    EXPECT_EQ(ok.error().Errno(), ENOTDIR) << ok.error().Text();
  }
}

TEST_F(FilesTest, MakeTempDirIsPrivateFreshAndUnderTmpdir) {
  qmtest::ScopedEnv tmpdir("TMPDIR", dir_.Path());
  Expected<std::string> a = MakeTempDir("unit-");
  Expected<std::string> b = MakeTempDir("unit-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(a->rfind(dir_.Join("unit-"), 0), 0u) << *a;
  struct stat st;
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FilesTest, MakeTempDirReportsAMissingTmpdir) {
  // mkdtemp creates just the last folder, so a missing parent surfaces as ENOENT.
  qmtest::ScopedEnv tmpdir("TMPDIR", dir_.Join("gone"));
  Expected<std::string> got = MakeTempDir();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Errno(), ENOENT);
}

TEST_F(FilesTest, WriteAllReportsErrno) {
  Put(dir_.Join("f"), "");
  UniqueFd read_only(open(dir_.Join("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  Expected<> ok = WriteAll(read_only.get(), "data");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Errno(), EBADF);
}

}  // namespace
}  // namespace base
