/*
 * Tests the all-or-nothing rule over hand-made sets, then checks that the carried set is linked
 * in.
 */
#include "desktop/ui/webpane/webpane.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::webpane {
namespace {

TEST(ClientTest, FoundOnlyWithBothFilesPresentAndNonEmpty) {
  struct Case {
    const char* name;
    std::vector<ui::EmbeddedFile> files;
    bool found;
  };
  // Each file is absent once and empty once, matching the four conditions in clientFrom. The
  // second row has two files as well, so counting entries would not be enough.
  const std::vector<Case> cases = {
      {"both", {{"client/web_pane.js", "glue"}, {"client/web_pane.css", "mod"}}, true},
      {"no module", {{"client/web_pane.js", "glue"}, {"client/README.md", "note"}}, false},
      {"no glue", {{"client/web_pane.css", "mod"}}, false},
      {"empty glue", {{"client/web_pane.js", ""}, {"client/web_pane.css", "mod"}}, false},
      {"empty module", {{"client/web_pane.js", "g"}, {"client/web_pane.css", ""}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    ClientFiles got = clientFrom(c.files);
    EXPECT_EQ(got.found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(got.glue, "glue") << c.name;
      EXPECT_FALSE(got.module.empty()) << c.name;
    } else {
      EXPECT_TRUE(got.glue.empty() && got.module.empty()) << c.name;
    }
  }
}

TEST(ClientTest, CarriedSetIsWired) {
  bool note = false;
  // Looks for the README entry instead of calling Client, so the test does not depend on the two
  // client files being in the set.
  for (const ui::EmbeddedFile& f : embedded::client()) note = note || f.name == "client/README.md";
  EXPECT_TRUE(note);
}

}  // namespace
}  // namespace qm::webpane
