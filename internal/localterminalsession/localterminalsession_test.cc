/*
 * Feeds ParseSpec one full spec, with an unknown key that must do no harm, and then several values
 * of the wrong shape, which must give no panes.
 */
#include "internal/localterminalsession/localterminalsession.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qm::localterminalsession {
namespace {

TEST(ParseSpecTest, DecodesPanesAndFallsBackToEmpty) {
  const Spec spec = ParseSpec(nlohmann::json::parse(
      R"({"panes":[{"name":"a","title":"Build","command":["make"]},{"name":"b"}],
          "directory":"/src","initialSize":{"cols":80,"rows":24},"extra":1})"));
  ASSERT_EQ(spec.Panes.size(), 2u);
  EXPECT_EQ(spec.Panes[0].Title, "Build");
  EXPECT_EQ(spec.Panes[1].Name, "b");
  EXPECT_EQ(spec.Directory, "/src");
  ASSERT_TRUE(spec.InitialSize.has_value());
  EXPECT_EQ(spec.InitialSize->Cols, 80);

  // The second value has a proper array with one mistyped name, so no half-read pane may remain.
  for (const char* bad : {R"({"panes":"x"})", R"({"panes":[{"name":3}]})", "[]", "null", "7"}) {
    EXPECT_TRUE(ParseSpec(nlohmann::json::parse(bad)).Panes.empty()) << bad;
  }
}

}  // namespace
}  // namespace qm::localterminalsession
