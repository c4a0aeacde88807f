/*
 * Builds a scratch tree of entries named tool and checks which one LookPath picks for a given
 * search path and working folder, and which error comes back when none will do.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/process/look_path.h"
#include "base/process/test_scripts.h"

namespace base {
namespace {

TEST(LookPathTest, SearchesLikeExecvp) {
  process_test::ScriptDir dir;
  const std::string root = dir.path().string();
  dir.File("a/tool", "#!/bin/sh\n", 0644);  // there, but not executable
  dir.File("b/tool/keep", "");              // a folder of that name
  dir.Script("c/tool", "");
  dir.Script("d/tool", "");
  dir.Script("work/tool", "");

  struct Case {
    std::string name;
    std::string path;
    std::string dir;
    std::string want;
  };
  // In the first case a holds a file without execute permission and b a folder, so both are passed
  // over, and c beats d by order alone.
  const std::vector<Case> cases = {
      {"tool", root + "/a:" + root + "/b:" + root + "/c:" + root + "/d", "", root + "/c/tool"},
      {"tool", root + "/d/:" + root + "/c", "", root + "/d/tool"},
      // Empty and relative entries count from the child's working folder.
      {"tool", "/nonexistent::" + root + "/c", root + "/work", "./tool"},
      {"tool", "work", root, "work/tool"},
      {root + "/c/tool", "/nonexistent", "", root + "/c/tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = LookPath(c.name, c.path, c.dir);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }

  // A folder and a nonexistent entry both count as not found; below, the non-executable file in a
  // turns the error into EACCES, although b is searched after it.
  auto missing = LookPath("tool", root + "/b:/nonexistent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrExecutableNotFound));
  EXPECT_EQ(missing.error().Errno(), ENOENT);

  auto denied = LookPath("tool", root + "/a:" + root + "/b");
  ASSERT_FALSE(denied);
  EXPECT_FALSE(Is(denied.error(), ErrExecutableNotFound));
  EXPECT_EQ(denied.error().Errno(), EACCES);

  EXPECT_TRUE(Is(LookPath("", "/bin").error(), ErrExecutableNotFound));
  // The name contains a slash, so the file's own permission error is expected.
  EXPECT_EQ(LookPath(root + "/a/tool").error().Errno(), EACCES);
}

}  // namespace
}  // namespace base
