/*
 * Drives the drag-band rules from raw message text to the final yes or no. Two table tests feed
 * JSON bodies to ParseChrome and check its three outcomes: a kept geometry, a suspended grip or a
 * clear band. The third gets its posted states from ParseChrome too, then asks GripTakesMouse
 * about single points, many of them right on an edge. Each row carries a label or its own text, so
 * a failure names the case.
 */
#include "desktop/internal/shell/chrome.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::shell {
namespace {

// One bad entry refuses the whole geometry; the faulty control is not just dropped from the list.
TEST(ParseChromeTest, AcceptsOnlyWellFormedGeometry) {
  struct Case {
    std::string name;
    std::string body;
    bool kept;
  };
  // The limits are tried from both sides: height 44 is kept and 45 refused, 16 controls are kept
  // and 17 refused. 1e400 is past the range of a double, so it must not come through as an
  // infinite width.
  const std::vector<Case> cases = {
      {"one control", R"({"width":800,"height":44,"controls":[[10,5,40,35]]})", true},
      {"sixteen controls",
       R"({"width":800,"height":30,"controls":[[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],
          [0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],
          [0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1]]})",
       true},
      {"height above 44", R"({"width":800,"height":45,"controls":[[10,5,40,35]]})", false},
      {"zero height", R"({"width":800,"height":0,"controls":[[10,5,40,35]]})", false},
      {"zero width", R"({"width":0,"height":44,"controls":[[10,5,40,35]]})", false},
      {"no controls", R"({"width":800,"height":44,"controls":[]})", false},
      {"seventeen controls",
       R"({"width":800,"height":30,"controls":[[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],
          [0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],
          [0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1]]})",
       false},
      {"control of three numbers", R"({"width":800,"height":44,"controls":[[10,5,40]]})", false},
      {"control with a null (NaN)", R"({"width":800,"height":44,"controls":[[10,null,40,35]]})",
       false},
      {"control with a text", R"({"width":800,"height":44,"controls":[[10,"5",40,35]]})", false},
      {"width as text", R"({"width":"800","height":44,"controls":[[10,5,40,35]]})", false},
      {"controls not an array", R"({"width":800,"height":44,"controls":{}})", false},
      {"missing width", R"({"height":44,"controls":[[10,5,40,35]]})", false},
      {"huge exponent", R"({"width":1e400,"height":44,"controls":[[10,5,40,35]]})", false},
      {"not JSON", R"({"width":800,)", false},
  };
  for (const auto& c : cases) {
    ChromeState state = ParseChrome(c.body);
    EXPECT_EQ(state.geometry.has_value(), c.kept) << c.name;
    // A refused geometry must leave both switches off, so that GripTakesMouse falls back to the
    // corner instead of turning the band off or widening it.
    EXPECT_FALSE(state.grip_suspended) << c.name;
    EXPECT_FALSE(state.band_clear) << c.name;
  }
}

TEST(ParseChromeTest, SwitchesFollowTheBody) {
  struct Case {
    std::string body;
    bool suspended;
    bool clear;
  };
  // The number 0 counts as false, but null does not, and "clear" is matched case by case, so
  // "Clear" changes nothing.
  const std::vector<Case> cases = {
      {"false", true, false}, {"0", true, false},         {"true", false, false},
      {"1", false, false},    {"\"clear\"", false, true}, {"\"Clear\"", false, false},
      {"null", false, false},
      // Far deeper than a parse allows: refused, not a crash.
      {std::string(100'000, '[') + std::string(100'000, ']'), false, false},
  };
  for (const auto& c : cases) {
    ChromeState state = ParseChrome(c.body);
    // The nested body is 200,000 characters long; a short prefix keeps a failure message readable.
    const std::string shown = c.body.substr(0, 20);
    EXPECT_EQ(state.grip_suspended, c.suspended) << shown;
    EXPECT_EQ(state.band_clear, c.clear) << shown;
    // None of these bodies is an object, and a geometry is read from objects alone.
    EXPECT_FALSE(state.geometry) << shown;
  }
}

TEST(GripTakesMouseTest, FollowsGeometryControlsAndCorner) {
  ChromeState with_geometry =
      ParseChrome(R"({"width":800,"height":40,"controls":[[100,5,140,35],[700,5,740,35]]})");
  // Stops here if the geometry was refused, since the rows below would otherwise test the corner
  // rule under the wrong names.
  ASSERT_TRUE(with_geometry.geometry);
  ChromeState none;
  ChromeState clear = ParseChrome("\"clear\"");
  ChromeState suspended = ParseChrome("false");

  struct Case {
    std::string name;
    // Points at one of the local states above, which outlive the table.
    const ChromeState* chrome;
    // Filled by position: band width, x, depth, left_down, fullscreen, sheet. Flags left out stay
    // false.
    GripPoint point;
    bool takes;
  };
  // A control holds its left and top edges but not its right and bottom ones: x 739 is inside the
  // control from 700 to 740, while x 140 is already outside the one from 100 to 140. The width
  // slack is exclusive as well: 801.4 differs from 800 by 1.4 and still matches, 801.5 differs by
  // exactly 1.5 and leaves just the 96 by 32 corner.
  const std::vector<Case> cases = {
      {"inside a control reaches the page", &with_geometry, {800, 120, 10, true}, false},
      {"second control reaches the page", &with_geometry, {800, 739, 34, true}, false},
      {"control right edge is outside it", &with_geometry, {800, 140, 10, true}, true},
      {"stripe outside controls drags", &with_geometry, {800, 300, 10, true}, true},
      {"below the stripe reaches the page", &with_geometry, {800, 300, 40, true}, false},
      {"hover never drags", &with_geometry, {800, 300, 10, false}, false},
      {"full screen never drags", &with_geometry, {800, 300, 10, true, true}, false},
      {"a panel up never drags", &with_geometry, {800, 300, 10, true, false, true}, false},
      {"width off by 1.4 still counts", &with_geometry, {801.4, 300, 10, true}, true},
      {"stale width: corner only, outside", &with_geometry, {801.5, 300, 10, true}, false},
      {"stale width: corner drags", &with_geometry, {801.5, 50, 10, true}, true},
      {"no geometry: corner drags", &none, {800, 95, 31, true}, true},
      {"no geometry: right of corner", &none, {800, 96, 10, true}, false},
      {"no geometry: below corner", &none, {800, 10, 32, true}, false},
      {"clear band: top 32 drags anywhere", &clear, {800, 600, 31, true}, true},
      {"clear band: below 32", &clear, {800, 600, 32, true}, false},
      {"suspended never drags", &suspended, {800, 10, 10, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GripTakesMouse(*c.chrome, c.point), c.takes) << c.name;
  }
}

}  // namespace
}  // namespace qm::shell
