/*
 * Pins the suggested file names, including separators and empty parts, and checks that the chooser
 * passes the panel's path or error through unchanged and fails when it has no panel.
 */
#include "desktop/internal/bridge/session_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::bridge {
namespace {

TEST(SessionRecordTest, FileName) {
  struct Case {
    std::string ns, name, want;
  };
  const std::vector<Case> cases = {
      {"alice", "fix", "alice-fix-record.json"},
      {"team/a", "x\\y/z", "team-a-x-y-z-record.json"},
      {"", "", "--record.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionRecordFileName(c.ns, c.name), c.want) << c.name;
}

TEST(SessionRecordTest, ChooserShowsThePanelWithTheName) {
  std::vector<std::string> suggested;
  auto chooser = SessionRecordChooser(
      [&](const std::string& name) -> base::Expected<std::string> {
        suggested.push_back(name);
        // The second call answers with an empty path, which stands for a cancelled panel. It must
        // come back as a success: an error would show as "?" below.
        return suggested.size() == 1 ? "chosen.json" : "";
      },
      "alice", "fix");
  EXPECT_EQ(chooser().value_or("?"), "chosen.json");
  EXPECT_EQ(chooser().value_or("?"), "");
  EXPECT_EQ(suggested,
            (std::vector<std::string>{"alice-fix-record.json", "alice-fix-record.json"}));

  auto failing = SessionRecordChooser(
      [](const std::string&) -> base::Expected<std::string> {
        return base::Fail("the panel broke");
      },
      "a", "b");
  EXPECT_EQ(failing().error().Text(), "the panel broke");
  // The chooser is still built from an empty panel; it fails when it is called.
  EXPECT_FALSE(SessionRecordChooser(nullptr, "a", "b")());
}

}  // namespace
}  // namespace qm::bridge
