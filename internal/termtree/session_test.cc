/*
 * Runs PaneStatusOf over the four combinations of its two flags and compares whole values, so the
 * name and the exit flag are checked along with liveness.
 */
#include "internal/termtree/session.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::termtree {
namespace {

TEST(PaneStatusOfTest, LiveNeedsAnIdAndNoExit) {
  struct Case {
    bool hasID;
    bool exited;
    bool live;
  };
  // Only the first row is live: an id is needed, and an exit overrides it.
  const std::vector<Case> cases = {
      {true, false, true},
      {true, true, false},
      {false, false, false},
      {false, true, false},
  };
  for (const Case& c : cases) {
    const PaneStatus got = PaneStatusOf("main", c.hasID, c.exited);
    EXPECT_EQ(got, (PaneStatus{.Name = "main", .Live = c.live, .Exited = c.exited}))
        << c.hasID << c.exited;
  }
}

}  // namespace
}  // namespace qm::termtree
