/*
 * Runs ModelEndpoints() against a real status file in a temporary home folder, which passes
 * through three states: missing, valid, then cut short. Each call sees what the test has just
 * written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "desktop/internal/qm/model_endpoints.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

TEST(ModelEndpointsTest, FromTheHomeFolder) {
  qmtest::TempHome home;
  // No file yet is a success without rows, whereas the broken file further down sets OK to false.
  auto missing = ModelEndpoints();
  EXPECT_TRUE(missing.OK);
  EXPECT_TRUE(missing.Rows.empty());

  std::ofstream(home.Join("model-runtime.status"))
      << R"({"endpoints":[{"origin":"self","uid":"a","namespace":"n","name":"e1","phase":"Serving","serves":true},)"
         R"({"origin":"lab","uid":"b","namespace":"n","name":"e2","phase":"Pending","model":"m"}]})";
  auto rows = ModelEndpoints();
  ASSERT_TRUE(rows.OK);
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_EQ(rows.Rows[0], (ModelEndpoint{.Origin = "self",
                                         .UID = "a",
                                         .Namespace = "n",
                                         .Name = "e1",
                                         .Phase = "Serving",
                                         .Serves = true}));
  EXPECT_EQ(rows.Rows[1].Key(), "lab/b");

  // A lone brace does not parse, and the two rows read before must not linger in the result.
  std::ofstream(home.Join("model-runtime.status"), std::ios::trunc) << "{";
  auto invalid = ModelEndpoints();
  EXPECT_FALSE(invalid.OK);
  EXPECT_TRUE(invalid.Rows.empty());
}

}  // namespace
}  // namespace qm
