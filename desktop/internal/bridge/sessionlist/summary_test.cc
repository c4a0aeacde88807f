/*
 * Checks Summary against a table of short row lists, comparing the line and the separate count for
 * each. The rows set only what Summary reads: phase, owner, pending request and whether the row is
 * the user's own.
 */
#include "desktop/internal/bridge/sessionlist/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::sessionlist {
namespace {

// By default a row has no pending request and no owner, so mineOnly keeps it.
qm::AgentSession row(const std::string& phase, std::int64_t pending = 0,
                     const std::string& owner = "", bool mine = false) {
  return qm::AgentSession{.Phase = phase, .Owner = owner, .PendingID = pending, .Mine = mine};
}

TEST(SummaryTest, Lines) {
  struct Case {
    const char* name;
    std::vector<qm::AgentSession> rows;
    bool mineOnly;
    std::string line;
    std::int64_t needYou;
  };
  // Pending as a phase counts as working; only a nonzero PendingID asks for the user. In the last
  // case the first row stays because of its mine flag, not its owner's text.
  const std::vector<Case> cases = {
      {"no rows", {}, false, "No sessions", 0},
      {"only others' rows, mine only", {row("Running", 0, "user:bo")}, true, "No sessions", 0},
      {"others' rows count for all", {row("Running", 0, "user:bo")}, false, "1 working", 0},
      {"a row waiting is not working", {row("Running", 3), row("Running")}, false,
       "1 need you \u00b7 1 working", 1},
      {"a resting row never needs you", {row("Done", 3), row("Failed"), row("Stopped")}, false,
       "3 at rest", 0},
      {"all three parts",
       {row("Running", 1), row("Running", 2), row("Pending"), row("Done")},
       false,
       "2 need you \u00b7 1 working \u00b7 1 at rest",
       2},
      {"mine only keeps own and ownerless rows",
       {row("Running", 1, "user:me", true), row("Running", 1, "user:bo"), row("Done")},
       true,
       "1 need you \u00b7 1 at rest",
       1},
  };
  for (const Case& c : cases) {
    auto [line, needYou] = Summary(c.rows, c.mineOnly);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(needYou, c.needYou) << c.name;
  }
}

}  // namespace
}  // namespace qm::sessionlist
