/*
 * Starts two real servers side by side and checks that their displays differ, and that the first
 * one's socket file exists while its object lives and is gone afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/xvfb/xvfb.h"

namespace qmtest {
namespace {

// Drops the leading colon: ":5" gives "/tmp/.X11-unix/X5".
std::string socketOf(const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); }

TEST(XvfbTest, TwoServersGetTheirOwnDisplaysAndGoWithTheirObjects) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string first_socket;
  {
    auto a = Xvfb::Start();
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    auto b = Xvfb::Start();
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    ASSERT_EQ((*a)->Display().front(), ':');
    EXPECT_NE((*a)->Display(), (*b)->Display());
    first_socket = socketOf((*a)->Display());
    EXPECT_TRUE(std::filesystem::exists(first_socket)) << "the server accepts clients";
  }
  // Both servers have been destroyed by the end of the block above.
  EXPECT_FALSE(std::filesystem::exists(first_socket)) << "the server was ended";
}

}  // namespace
}  // namespace qmtest
