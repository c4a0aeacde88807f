/*
 * Exercises ReadFile against real files, a proc entry, a directory and a FIFO. Each test gets its
 * own temporary directory, made before it and removed after it. Successful reads are compared byte
 * for byte, and failures by message, errno or error identity.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/files/files.h"
#include "internal/heldfile/heldfile.h"

namespace qm::heldfile {
namespace {

class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "heldfile-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl holds the real directory name only
    // after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The overload that takes an error code keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(HeldFileTest, ReadsTheWholeFile) {
  std::string large(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
  // The length of 5 is spelled out because construction from a bare literal would stop at the
  // first NUL.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "{\"telemetry\":true}\n"},
      {"bytes with NUL and high bits", std::string("a\0b\xff\xfe", 5)},
      {"larger than one read", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<std::string> got = ReadFile(write(c.name, c.bytes));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.bytes);
  }
}

TEST_F(HeldFileTest, ReadsFilesThatReportNoSize) {
  // Files under /proc report a size of 0 yet have content, so a reader that trusted the reported
  // size would return nothing.
  base::Expected<std::string> got = ReadFile("/proc/self/status");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_NE(got->find("Pid:"), std::string::npos);
}

TEST_F(HeldFileTest, FailuresNameTheOperationAndPathAndKeepErrno) {
  const std::string missing = (dir_ / "missing.json").string();
  const std::string under_file = write("plain", "x") + "/child";
  // A directory can be opened for reading on Linux and fails only at the read, hence "read" in its
  // message where the other two say "open".
  const struct {
    std::string path;
    std::string text;
    int errnum;
  } cases[] = {
      {missing, "open " + missing + ": No such file or directory", ENOENT},
      {under_file, "open " + under_file + ": Not a directory", ENOTDIR},
      {dir_.string(), "read " + dir_.string() + ": Is a directory", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    base::Expected<std::string> got = ReadFile(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
    EXPECT_EQ(got.error().Errno(), c.errnum);
  }
}

TEST_F(HeldFileTest, FifoWithoutWriterIsRefusedWithoutWaiting) {
  const std::string path = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // reader that waited would hang the test.
  base::Expected<std::string> got = ReadFile(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ErrNotRegularFile)) << got.error().Text();
}

}  // namespace
}  // namespace qm::heldfile
