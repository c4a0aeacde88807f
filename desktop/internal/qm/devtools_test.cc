/*
 * Feeds literal outputs to ParseDevtools and compares the kept names, in order, and the OK flag,
 * without launching the tool.
 */
#include "desktop/internal/qm/devtools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(ParseDevtoolsTest, KeepsNamedTools) {
  struct Case {
    std::string out;
    std::vector<std::string> names;
    bool ok;
  };
  // After the first row each output must give no names and OK false, whether the list is empty,
  // mistyped or not JSON.
  const Case cases[] = {
      {R"({"devtools":[{"name":"go","group":"g"},{"description":"nameless"},{"name":"node"}]})",
       {"go", "node"},
       true},
      {R"({"devtools":[{"name":""}]})", {}, false},
      {R"({"devtools":[]})", {}, false},
      {R"({"devtools":"go"})", {}, false},
      {"not json", {}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    const DevtoolCatalogue got = ParseDevtools(c.out);
    std::vector<std::string> names;
    for (const api::Devtool& t : got.Tools) names.push_back(t.Name);
    EXPECT_EQ(names, c.names) << c.out;
    EXPECT_EQ(got.OK, c.ok) << c.out;
  }
}

}  // namespace
}  // namespace qm
