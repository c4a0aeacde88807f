/*
 * Checks the path functions against tables of literal inputs and results. Each row of the first
 * table goes through cleanPath, baseName and parentDir; the second test pins where splitPath
 * returns empty pieces.
 */
#include "internal/sockpath/privatedir/clean.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::privatedir {
namespace {

TEST(CleanTest, PathsFoldLikeTheKernelReadsThem) {
  struct Case {
    std::string in, clean, parent, base;
  };
  // A trailing slash counts for parentDir but not for baseName: "/run//user/./1000/" is cut at its
  // very last slash, so its parent is "/run/user/1000" while its base is "1000".
  const std::vector<Case> cases = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"/run//user/./1000/", "/run/user/1000", "/run/user/1000", "1000"},
      {"/run/user/1000", "/run/user/1000", "/run/user", "1000"},
      {"/../a/b/../c", "/a/c", "/a/b/..", "c"},
      {"a/../../b", "../b", "a/../..", "b"},
      {"api.sock", "api.sock", ".", "api.sock"},
      {"/a", "/a", "/", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(baseName(c.in), c.base) << c.in;
    // parentDir cleans what is left, so compare against the cleaned form.
    EXPECT_EQ(parentDir(c.in), cleanPath(c.parent)) << c.in;
  }
}

TEST(CleanTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(splitPath("/a//b"), (std::vector<std::string>{"", "a", "", "b"}));
  EXPECT_EQ(splitPath(""), (std::vector<std::string>{""}));
  EXPECT_EQ(splitPath("a/"), (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace qm::privatedir
