/*
 * Checks the plain socket and mount spellings, and the fallback for a long home.
 */
#include "internal/cli/localapi/opssocket/opssocket.h"

#include <gtest/gtest.h>

namespace qm::opssocket {
namespace {

TEST(OpsSocketTest, PathsAndMounts) {
  EXPECT_EQ(SocketPath("/home/u"), "/home/u/local-ops.sock");
  EXPECT_EQ(FilesMount("ns1", "w1"), "/local/v1/files/ns1/w1");
}

TEST(OpsSocketTest, ALongHomeMovesTheSocket) {
  // 6 + 120 = 126 characters before the file name, already past the 100 allowed below.
  const std::string home = "/home/" + std::string(120, 'u');
  const std::string path = SocketPath(home);
  EXPECT_LE(path.size(), 100u);
  EXPECT_TRUE(path.ends_with("/local-ops.sock")) << path;
}

}  // namespace
}  // namespace qm::opssocket
