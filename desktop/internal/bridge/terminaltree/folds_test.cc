/*
 * Exercises the in-memory side of Folds: no test calls Load or Save, so no preference file is
 * involved, and each Folds stays on one thread. The tests fold rows with Set, run Prune or Reveal
 * against hand-built tree rows, and read the outcome back through IDs. Both operations must leave
 * the folds alone for a section other than "terminals". Prune must also hold back when the tree
 * may be incomplete, because a missing row then doesn't prove that the row is gone.
 */
#include "desktop/internal/bridge/terminaltree/folds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;
using testutil::ComputerRow;
using testutil::LocalSessionRow;
using testutil::SessionRow;
using testutil::WorkstationTreeRow;

// Folding "a" twice leaves one entry, and expanding "c", which was never folded, adds none. The
// order of the calls doesn't show: "b" then "a" reads back as a, b.
TEST(TreeFolds, OnlyTheTerminalsSectionKeepsFolds) {
  Folds f;
  f.Set("b", true);
  f.Set("a", true);
  f.Set("a", true);
  f.Set("c", false);
  EXPECT_THAT(f.IDs("terminals"), ElementsAre("a", "b"));
  EXPECT_THAT(f.IDs("projects"), ElementsAre());
  EXPECT_EQ(f.For("terminals"), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(f.For("projects").empty());
  f.Set("a", false);
  EXPECT_THAT(f.IDs("terminals"), ElementsAre("b"));
}

TEST(TreeFolds, PruneKeepsFoldsOfATreeThatMayNotBeWhole) {
  const api::TerminalTree whole{.Rows = {WorkstationTreeRow("team", "ws1")}};
  api::TerminalTree truncated = whole;
  truncated.Truncated = true;
  api::TerminalTree unread = whole;
  unread.Unread = {{.Origin = "lab"}};
  struct Case {
    std::string name;
    std::string section;
    const api::TerminalTree* tree;
    bool heldBack;
    std::vector<std::string> want;
  };
  const std::string ws = whole.Rows[0].ID;
  const Case cases[] = {
      {"whole", "terminals", &whole, false, {ws, "computer/"}},
      {"truncated", "terminals", &truncated, false, {ws, "computer/", "workstation/team/gone"}},
      {"origin unread", "terminals", &unread, false, {ws, "computer/", "workstation/team/gone"}},
      {"held back", "terminals", &whole, true, {ws, "computer/", "workstation/team/gone"}},
      {"no tree", "terminals", nullptr, false, {ws, "computer/", "workstation/team/gone"}},
      {"projects", "projects", &whole, false, {ws, "computer/", "workstation/team/gone"}},
  };
  // A new Folds per case, since Prune changes it. Of the three folds only "workstation/team/gone"
  // can be dropped here, and only in the first case.
  for (const Case& c : cases) {
    Folds f;
    for (const std::string& id :
         {ws, std::string("computer/"), std::string("workstation/team/gone")}) {
      f.Set(id, true);
    }
    f.Prune(c.section, c.tree, c.heldBack);
    std::vector<std::string> want = c.want;
    // IDs answers in ascending order, so the expected ids are sorted before comparing.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(f.IDs("terminals"), want) << c.name;
  }
  // The computer row's fold goes only once a tree says local sessions
  // belong in it and still lacks the row.
  Folds f;
  f.Set("computer/", true);
  api::TerminalTree local = whole;
  local.LocalSessions = true;
  f.Prune("terminals", &local, false);
  EXPECT_TRUE(f.IDs("terminals").empty());
}

TEST(TreeFolds, RevealUnfoldsEveryAncestorOfAHiddenSession) {
  const std::vector<api::TerminalTreeRow> rows = {WorkstationTreeRow("team", "ws1"),
                                                  SessionRow("team", "s1", 1),
                                                  SessionRow("team", "c1", 2),
                                                  SessionRow("team", "s2", 1),
                                                  ComputerRow(),
                                                  LocalSessionRow("c1", 1)};
  // The rows are in display order: c1 sits under s1, which sits under ws1, while s2 is a sibling
  // of s1.
  Folds f;
  EXPECT_FALSE(f.Reveal("terminals", rows, {"team", "c1"}));
  f.Set(rows[0].ID, true);
  f.Set(rows[1].ID, true);
  f.Set(rows[3].ID, true);
  f.Set(rows[4].ID, true);
  EXPECT_FALSE(f.Reveal("projects", rows, {"team", "c1"}));
  EXPECT_FALSE(f.Reveal("terminals", rows, {"team", "gone"}));
  // Folded itself, but not hidden: nothing to do.
  EXPECT_FALSE(f.Reveal("terminals", {rows[3]}, {"team", "s2"}));

  // c1 is hidden by two folds, rows[0] and rows[1], and one call must remove both.
  EXPECT_TRUE(f.Reveal("terminals", rows, {"team", "c1"}));
  // Both ancestors open; the folded sibling and the computer stay folded.
  EXPECT_THAT(f.IDs("terminals"), ElementsAre("computer/", SessionID("team", "s2")));
  EXPECT_FALSE(f.Reveal("terminals", rows, {"team", "c1"}));
  // This computer's session of the same name is another session.
  EXPECT_TRUE(f.Reveal("terminals", rows, {"local", "c1", true}));
  EXPECT_THAT(f.IDs("terminals"), ElementsAre(SessionID("team", "s2")));
}

}  // namespace
}  // namespace qm::terminaltree
