/*
 * Drives the rotating sink with a bound of 10 bytes and compares the current file with its ".1"
 * copy. One test rotates twice through a single sink; the other gives two sinks the same path,
 * standing in for two processes.
 */
#include "base/files/rotating_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace base {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RotatingFileSinkTest, AFullLogIsKeptAsDotOneAndANewOneStarts) {
  qmtest::TempDir dir;
  const std::string path = dir.Join("logs/desktop.log");
  auto sink = RotatingFileSink(path, 10, 0600);
  ASSERT_TRUE(sink) << sink.error().Text();
  // Lines are 5 bytes, so two of them reach the bound and the third triggers the move.
  for (const char* line : {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n", "eeee\n"}) {
    ASSERT_TRUE((*sink)(line));
  }
  // Rotated before "cccc" and before "eeee": the oldest lines are gone.
  EXPECT_EQ(readFile(path + ".1"), "cccc\ndddd\n");
  EXPECT_EQ(readFile(path), "eeee\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RotatingFileSinkTest, AnotherWriterThatRotatedFirstIsFollowed) {
  qmtest::TempDir dir;
  const std::string path = dir.Join("desktop.log");
  auto one = RotatingFileSink(path, 10);
  auto two = RotatingFileSink(path, 10);
  ASSERT_TRUE(one && two);
  ASSERT_TRUE((*one)("0123456789\n"));
  ASSERT_TRUE((*one)("one\n"));  // rotates
  // The descriptor of two still refers to the renamed 11-byte file, while the path names another
  // inode, so it reopens the path without moving anything.
  ASSERT_TRUE((*two)("two\n"));  // its file is full, but already moved aside
  EXPECT_EQ(readFile(path + ".1"), "0123456789\n");
  EXPECT_EQ(readFile(path), "one\ntwo\n");
}

}  // namespace
}  // namespace base
