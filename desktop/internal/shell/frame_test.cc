/*
 * Checks the frame fitting against made-up screen layouts, and the text forms against good and
 * broken input. The expected rectangles are compared exactly, which works because the inputs are
 * whole numbers and the fitting just adds, subtracts and picks between them.
 */
#include "desktop/internal/shell/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

TEST(KeepOnScreenTest, FitsTheAreaItOverlapsMost) {
  // Two screens side by side; the second is shorter, so the same frame can fit one and stick out
  // of the other.
  const std::vector<Rect> two = {{0, 0, 1920, 1050}, {1920, 0, 1280, 770}};
  struct Case {
    std::string name;
    Rect frame;
    std::vector<Rect> areas;
    Rect want;
  };
  // On the second screen the frame's bottom is 100 + 680 = 780, past 770, so y becomes 90. The
  // frame from a removed screen overlaps nothing and lands in the first area's bottom-right
  // corner: 1920 - 980 = 940 and 1050 - 680 = 370.
  const std::vector<Case> cases = {
      {"fits already", {100, 100, 980, 680}, two, {100, 100, 980, 680}},
      {"mostly on the second screen", {2000, 100, 980, 680}, two, {2000, 90, 980, 680}},
      {"sticks out right", {1500, 100, 980, 680}, {{0, 0, 1920, 1050}}, {940, 100, 980, 680}},
      {"screen removed: first area, moved in", {5000, 3000, 980, 680}, two, {940, 370, 980, 680}},
      {"too big: shrunk to the area", {-50, -50, 4000, 3000}, two, {0, 0, 1920, 1050}},
      {"tiny area: never below the minimum",
       {0, 0, 980, 680},
       {{0, 0, 800, 400}},
       {0, 0, 960, 520}},
      {"no areas: unchanged", {5, 6, 7, 8}, {}, {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepOnScreen(c.frame, c.areas, kMinWindowSize), c.want)
        << c.name << ": got " << DescribeFrame(KeepOnScreen(c.frame, c.areas, kMinWindowSize));
  }
}

TEST(FrameTextTest, RoundTripsAndRefusesJunk) {
  EXPECT_EQ(DescribeFrame({10.4, 20.6, 980, 680}), "980x680 at (10, 21)");
  EXPECT_EQ(FormatFrame({10, -20, 980, 680}), "10 -20 980 680");
  struct Case {
    std::string text;
    bool ok;
  };
  // Negative positions are valid, a zero width is not, and a fifth number is refused instead of
  // ignored.
  const std::vector<Case> cases = {
      {"10 -20 980 680", true},   {"10 20 980", false},
      {"10 20 980 680 5", false}, {"a b c d", false},
      {"10 20 0 680", false},     {"10 20 nan 680", false},
      {"10 20 1e300 680", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFrame(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(ParseFrame("10 -20 980 680"), (Rect{10, -20, 980, 680}));
}

}  // namespace
}  // namespace qm::shell
