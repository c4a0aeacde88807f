/*
 * Pins down the tool table's order and system filter, the wording of a reading and its JSON form.
 * The expected lists are written out in full, so adding or moving a tool means changing them too.
 */
#include "desktop/internal/qm/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record.h"

namespace qm {
namespace {

// Reduces rows to their keys, so a failed comparison prints a short list in table order.
std::vector<std::string> Keys(const std::vector<ToolSpec>& tools) {
  std::vector<std::string> keys;
  for (const ToolSpec& t : tools) keys.push_back(t.Key);
  return keys;
}

TEST(BundledToolsForTest, LeavesOutToolsSkippedOnTheSystem) {
  const std::vector<std::string> all = {"docker", "kubectl", "kind", "helm", "limactl"};
  EXPECT_EQ(Keys(BundledToolsFor("darwin")), all);
  EXPECT_EQ(Keys(BundledToolsFor("linux")), all);
  EXPECT_EQ(Keys(BundledToolsFor("windows")),
            (std::vector<std::string>{"docker", "kubectl", "kind", "helm"}));
  // Rows are handed over whole.
  EXPECT_EQ(BundledToolsFor("linux").back(), Tools().back());
}

TEST(FoldToolReadingTest, EmptyVersionReadsNotInstalled) {
  EXPECT_EQ(FoldToolReading(""), (ToolReading{.Text = "Not installed", .Installed = false}));
  EXPECT_EQ(FoldToolReading("Docker version 27.3.1"),
            (ToolReading{.Text = "Docker version 27.3.1", .Installed = true}));
}

TEST(ToolReadingTest, JSONKeys) {
  // Compares the encoded text exactly, so key names and their order count, and "installed" has to
  // appear even when it is false.
  EXPECT_EQ(base::EncodeJSON(FoldToolReading("")), R"({"text":"Not installed","installed":false})");
  EXPECT_EQ(base::EncodeJSON(FoldToolReading("v3.16.2")), R"({"text":"v3.16.2","installed":true})");
}

}  // namespace
}  // namespace qm
