/*
 * Drives the move queue through Actions as its callers do: Edit queues a move, ClaimSender and
 * NextMove hand it out, Ended records the answer and SettleMoves retires it. No daemon is
 * involved; the tests supply answers and generation numbers by hand, which lets them place a read
 * before or after an answer. The later tests call the ordering functions directly on small row
 * lists. Nearly all share one tree, whose row positions appear as plain numbers in the checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/move_order.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;
using testutil::FixedRow;
using testutil::Listed;
using testutil::Made;
using testutil::PaneOf;
using testutil::Refused;
using testutil::SessionRow;
using testutil::WorkstationTreeRow;

const TerminalKey kS1{"team", "s1", false};
const TerminalKey kS2{"team", "s2", false};
const TerminalKey kS3{"team", "s3", false};

// ws1 holds s1 (with child c1), s2 and s3, then its "new session" row.
TreeRows Siblings() {
  // Positions used below: ws1 is 0, s1 is 1, c1 is 2, s2 is 3, s3 is 4 and the fixed row is 5. The
  // move entries match the places: the first sibling has no "moveUp", the last no "moveDown", and
  // the only child neither.
  return {WorkstationTreeRow("team", "ws1"),
          SessionRow("team", "s1", 1, {"close", "moveDown"}),
          SessionRow("team", "c1", 2, {"close"}),
          SessionRow("team", "s2", 1, {"close", "moveUp", "moveDown"}),
          SessionRow("team", "s3", 1, {"close", "moveUp"}),
          FixedRow("new/ws1", "session", 1)};
}

std::vector<std::string> IDs(const TreeRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

std::shared_ptr<Job> MoveSession(Actions& a, const TreeRows& rows, const TerminalKey& k,
                                 bool down) {
  // The sessions list is empty because a session move is aimed from the rows alone. The Section is
  // filled in on the returned job, since SettleMoves compares it with the tree that was read.
  JobOr job = a.Edit(rows, {}, "moveTerminalSession", k, "", "", down);
  EXPECT_TRUE(job) << (job ? "" : job.error().Text());
  if (job) (*job)->Section = "terminals";
  return job ? *job : nullptr;
}

TEST(TreeMoves, TwoQuickMovesDownAreDrawnAtOnceAndPostedOneAfterTheOther) {
  const TreeRows rows = Siblings();
  Actions a;
  std::shared_ptr<Job> first = MoveSession(a, rows, kS1, true);
  std::shared_ptr<Job> second = MoveSession(a, rows, kS1, true);
  EXPECT_TRUE(first->Queued());
  EXPECT_EQ(first->Req, (api::TerminalTreeActionRequest{
                            .Action = "moveDown", .Namespace = "team", .Name = "s1"}));
  EXPECT_EQ(a.moves()[0]->to, (target{SessionID("team", "s1"), SessionID("team", "s2"), true}));
  // The second target is s3, not s2 again, because it is worked out from the tree in which s1
  // already follows s2.
  EXPECT_EQ(a.moves()[1]->to, (target{SessionID("team", "s1"), SessionID("team", "s3"), true}));
  EXPECT_EQ(a.moves()[0]->group, "workstation/team/ws1");
  // c1 travels with s1, as a move takes the whole subtree.
  EXPECT_THAT(IDs(drawMoves(rows, a.sessionTargets())),
              ElementsAre("workstation/team/ws1", SessionID("team", "s2"), SessionID("team", "s3"),
                          SessionID("team", "s1"), SessionID("team", "c1"), "new/ws1"));

  ASSERT_TRUE(a.ClaimSender());
  // The claim is already held, so a second sender is turned away while moves are still queued.
  EXPECT_FALSE(a.ClaimSender());
  EXPECT_EQ(a.NextMove(), first);
  EXPECT_TRUE(a.Running());
  a.Ended(first, Made(), 3);
  EXPECT_EQ(a.NextMove(), second);
  a.Ended(second, Made(), 3);
  // The null result is what releases the claim, which the next check confirms.
  EXPECT_EQ(a.NextMove(), nullptr);
  EXPECT_FALSE(a.sending());
  EXPECT_FALSE(a.Running());
  // Answered moves stay drawn until a later read of their section.
  EXPECT_EQ(a.moves().size(), 2u);
  EXPECT_TRUE(a.HoldsMoves());
  EXPECT_EQ(a.MoveSection(), "terminals");
  // Both moves ended at generation 3, so a read at 4 of the same section retires them together.
  // The empty session lists play no part for session moves.
  a.SettleMoves(4, "terminals", {}, {});
  EXPECT_FALSE(a.HoldsMoves());
}

TEST(TreeMoves, ARefusedMoveUndoesItsQueuedFollowersAndLeavesANote) {
  const TreeRows rows = Siblings();
  Actions a;
  std::shared_ptr<Job> first = MoveSession(a, rows, kS1, true);
  MoveSession(a, rows, kS1, true);
  // A follower of the same group on another session goes too; a pane move
  // of another group stays.
  MoveSession(a, rows, kS3, false);
  ASSERT_TRUE(a.Edit(rows, {Listed("team", "s2", {PaneOf("1"), PaneOf("2")})}, "moveTerminalPane",
                     kS2, "1", "", true));
  ASSERT_TRUE(a.ClaimSender());
  ASSERT_EQ(a.NextMove(), first);
  EXPECT_FALSE(a.Ended(first, Refused("TerminalActionInvalid", "Cannot move it."), 2).err);
  // Four moves were queued. The refused one goes with the two still queued under ws1, while the
  // pane move is in the group "panes:" plus the id of s2.
  ASSERT_EQ(a.moves().size(), 1u);
  EXPECT_TRUE(a.moves()[0]->pane);
  // Without session moves the rows are drawn in their original order again.
  EXPECT_EQ(IDs(drawMoves(rows, a.sessionTargets())), IDs(rows));
  const rowAction& note = a.rowActions().at(SessionID("team", "s1"));
  EXPECT_FALSE(note.running);
  EXPECT_EQ(note.sentence, "Cannot move it.");
  EXPECT_EQ(note.session, kS1);
  // A new move of the row clears the finished note.
  MoveSession(a, rows, kS1, true);
  EXPECT_EQ(a.rowActions().count(SessionID("team", "s1")), 0u);
}

// Covers three ways to have no neighbour: s1 is already first, pane "2" is already last, and c1 is
// an only child.
TEST(TreeMoves, AMoveWithNoNeighbourIsPostedWithoutATarget) {
  const TreeRows rows = Siblings();
  const Sessions listed = {Listed("team", "s1", {PaneOf("1"), PaneOf("2")})};
  Actions a;
  MoveSession(a, rows, kS1, false);
  // Pane "2" is at 1 of two, so the step forward gives 2, which is out of range.
  ASSERT_TRUE(a.Edit(rows, listed, "moveTerminalPane", kS1, "2", "", true));
  // c1 has no sibling; a nested row moves only among its own siblings.
  MoveSession(a, rows, TerminalKey{"team", "c1"}, true);
  for (const auto& m : a.moves()) EXPECT_EQ(m->to, target{}) << m->job->Req.Action;
  EXPECT_EQ(IDs(drawMoves(rows, a.sessionTargets())), IDs(rows));
  EXPECT_THAT(a.paneOrder(listed, kS1), ElementsAre("1", "2"));
  ASSERT_TRUE(a.ClaimSender());
  // An empty target does not keep a move from being handed to the sender.
  EXPECT_NE(a.NextMove(), nullptr);
}

TEST(TreeMoves, PaneMovesFollowEachOtherInTheStripOrder) {
  const TreeRows rows = Siblings();
  const Sessions listed = {Listed("team", "s1", {PaneOf("1"), PaneOf("2"), PaneOf("3")})};
  Actions a;
  std::shared_ptr<Job> job = *a.Edit(rows, listed, "moveTerminalPane", kS1, "1", "", true);
  EXPECT_EQ(job->Req,
            (api::TerminalTreeActionRequest{
                .Action = "movePaneForward", .Namespace = "team", .Name = "s1", .Pane = "1"}));
  ASSERT_TRUE(a.Edit(rows, listed, "moveTerminalPane", kS1, "1", "", true));
  // The first move gives "2", "1", "3" and the second, aimed from there, puts "1" after "3".
  EXPECT_THAT(a.paneOrder(listed, kS1), ElementsAre("2", "3", "1"));
  ASSERT_TRUE(a.Edit(rows, listed, "moveTerminalPane", kS1, "1", "", false));
  EXPECT_EQ(a.moves()[2]->job->Req.Action, "movePaneBack");
  // The step back is aimed from "2", "3", "1", so "1" goes before "3".
  EXPECT_THAT(a.paneOrder(listed, kS1), ElementsAre("2", "1", "3"));
  EXPECT_EQ(a.moves()[0]->group, "panes:" + SessionID("team", "s1"));
  // s2 is not in the list, so it has no strip to order.
  EXPECT_THAT(a.paneOrder(listed, kS2), ElementsAre());
}

TEST(TreeMoves, PaneMovesRetireByTheFirstReadAfterTheirAnswerThatListsTheSession) {
  const TreeRows rows = Siblings();
  const Sessions listed = {Listed("team", "s1", {PaneOf("1"), PaneOf("2")})};
  struct Case {
    std::string name;
    std::uint64_t gen;
    Sessions fresh, kept;
    bool stays;
  };
  // The move is answered at generation 5 in each case. A read at 5 may have started before the
  // answer and proves nothing; at 6 the outcome depends on whether the session is listed or at
  // least kept.
  const Case cases[] = {
      {"same read", 5, listed, listed, true},
      {"later read lists it", 6, listed, listed, false},
      {"later read failed, page keeps it", 6, {}, listed, true},
      {"gone everywhere", 6, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actions a;
    std::shared_ptr<Job> job = *a.Edit(rows, listed, "moveTerminalPane", kS1, "1", "", true);
    a.ClaimSender();
    a.NextMove();
    a.Ended(job, Made(), 5);
    a.SettleMoves(c.gen, "terminals", c.fresh, c.kept);
    EXPECT_EQ(a.HoldsMoves(), c.stays);
  }
}

TEST(TreeMoves, SessionMovesRetireOnlyByAReadOfTheirOwnSection) {
  const TreeRows rows = Siblings();
  Actions a;
  std::shared_ptr<Job> job = MoveSession(a, rows, kS2, true);
  job->Section = "projects";
  EXPECT_EQ(a.MoveSection(), "projects");
  a.ClaimSender();
  a.NextMove();
  a.Ended(job, Made(), 5);
  // Three reads that must not retire the move: one without a tree name, one of another section,
  // and one of the right section whose generation equals that of the answer.
  a.SettleMoves(6, "", {}, {});
  a.SettleMoves(7, "terminals", {}, {});
  a.SettleMoves(5, "projects", {}, {});
  EXPECT_TRUE(a.HoldsMoves());
  // The right section and a generation above 5 together retire it.
  a.SettleMoves(8, "projects", {}, {});
  EXPECT_FALSE(a.HoldsMoves());
}

TEST(TreeMoves, MoveEntriesStayWithThePlacesAmongTheSiblings) {
  const TreeRows rows = Siblings();
  Actions a;
  MoveSession(a, rows, kS2, false);
  TreeRows drawn = drawMoves(rows, a.sessionTargets());
  EXPECT_THAT(IDs(drawn),
              ElementsAre("workstation/team/ws1", SessionID("team", "s2"), SessionID("team", "s1"),
                          SessionID("team", "c1"), SessionID("team", "s3"), "new/ws1"));
  // The sibling places were 1, 3, 4 and are now 1, 2, 4. The session s2 takes the entries of the
  // first place, s1 those of the middle one and s3 keeps its own. The menu of c1 is untouched,
  // since no move was made under s1.
  EXPECT_THAT(drawn[1].Menu, ElementsAre("close", "moveDown"));
  EXPECT_THAT(drawn[2].Menu, ElementsAre("close", "moveUp", "moveDown"));
  EXPECT_THAT(drawn[3].Menu, ElementsAre("close"));
  EXPECT_THAT(drawn[4].Menu, ElementsAre("close", "moveUp"));
}

TEST(TreeMoves, ClaimsWaitForAnUnansweredMoveAndDroppedMovesVanish) {
  const TreeRows rows = Siblings();
  Actions a;
  std::shared_ptr<Job> job = MoveSession(a, rows, kS2, true);
  // A waiting move makes the row busy for closing, though further moves of the same row would
  // still be accepted.
  EXPECT_EQ(a.Close(rows, kS2).error().Text(), kRowBusy);
  EXPECT_TRUE(a.Close(rows, kS3));
  // A row being closed takes no move.
  EXPECT_EQ(a.Edit(rows, {}, "moveTerminalSession", kS3, "", "", false).error().Text(), kRowBusy);
  EXPECT_EQ(a.Edit(rows, {}, "moveTerminalSession", {"team", "gone"}, "", "", false).error().Text(),
            kRowGone);
  a.ClaimSender();
  ASSERT_EQ(a.NextMove(), job);
  // Dropping leaves the claim held, so the sender has to ask once more before sending() turns
  // false.
  a.DropMove(job);
  EXPECT_FALSE(a.HoldsMoves());
  // An answer for a dropped move changes nothing.
  a.Ended(job, Refused("X", "No."), 1);
  // The refusal came after the drop, so no note may appear on the row.
  EXPECT_EQ(a.rowActions().count(SessionID("team", "s2")), 0u);
  EXPECT_EQ(a.NextMove(), nullptr);
  EXPECT_FALSE(a.sending());
}

TEST(TreeMoves, AnAnswerForAForgottenMoveLeavesTheRowsNewActionAlone) {
  TreeRows rows = {testutil::ComputerRow(), testutil::LocalSessionRow("l1", 1),
                   testutil::LocalSessionRow("l2", 1)};
  const TerminalKey l1{"local", "l1", true};
  Actions a;
  std::shared_ptr<Job> job = MoveSession(a, rows, l1, true);
  a.ClaimSender();
  ASSERT_EQ(a.NextMove(), job);
  // Forgetting removes the move from the queue while its request is still under way, and the job
  // still reports itself as queued.
  a.ForgetLocal();
  EXPECT_TRUE(job->Queued());
  ASSERT_TRUE(a.Close(rows, l1));
  a.Ended(job, Refused("X", "Could not move."), 2);
  const rowAction& close = a.rowActions().at(RowID(l1));
  // Had the late refusal been recorded, it would have replaced the running close with a finished
  // note carrying its sentence.
  EXPECT_TRUE(close.running);
  EXPECT_TRUE(close.closes);
  EXPECT_EQ(close.sentence, "");
}

TEST(TreeMoves, ForgettingThisComputerDropsItsMoves) {
  TreeRows rows = {testutil::ComputerRow(), testutil::LocalSessionRow("l1", 1),
                   testutil::LocalSessionRow("l2", 1)};
  Actions a;
  MoveSession(a, rows, {"local", "l1", true}, true);
  EXPECT_EQ(a.moves()[0]->to.to, RowID({"local", "l2", true}));
  a.ForgetLocal();
  EXPECT_FALSE(a.HoldsMoves());
  // With the queue empty there is nothing to send, so no claim is given.
  EXPECT_FALSE(a.ClaimSender());
}

TEST(MoveOrder, BlocksMoveWithTheirSubtrees) {
  const TreeRows rows = Siblings();
  struct Case {
    std::size_t i;
    std::string to;
    bool after;
    std::vector<std::string> want;
  };
  const std::string s1 = SessionID("team", "s1"), c1 = SessionID("team", "c1"),
                    s2 = SessionID("team", "s2"), s3 = SessionID("team", "s3"),
                    ws = "workstation/team/ws1";
  // The block at 1 is s1 with c1, so both move together. Index 99 is past the end and, like a
  // missing target, leaves the rows as they are.
  const Case cases[] = {
      {1, s3, true, {ws, s2, s3, s1, c1, "new/ws1"}},
      {1, s3, false, {ws, s2, s1, c1, s3, "new/ws1"}},
      {4, s1, false, {ws, s3, s1, c1, s2, "new/ws1"}},
      // After a row with a subtree: after the whole subtree.
      {4, s1, true, {ws, s1, c1, s3, s2, "new/ws1"}},
      // A target inside the block moves nothing.
      {1, c1, false, IDs(rows)},
      {1, "gone", false, IDs(rows)},
      {99, s1, false, IDs(rows)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDs(moveBlock(rows, c.i, c.to, c.after)), c.want) << c.i << " " << c.to;
  }
}

TEST(MoveOrder, SiblingsAreMovableSessionsUnderOneParent) {
  TreeRows rows = Siblings();
  // Adds ws2 at 6 and its session t1 at 7, which has the same level as s3 but another parent.
  rows.push_back(WorkstationTreeRow("team", "ws2"));
  rows.push_back(SessionRow("team", "t1", 1));
  EXPECT_TRUE(siblings(rows, 1, 3));
  EXPECT_FALSE(siblings(rows, 1, 2));  // another level
  EXPECT_FALSE(siblings(rows, 4, 5));  // a fixed row
  EXPECT_FALSE(siblings(rows, 4, 7));  // another parent
  EXPECT_FALSE(siblings(rows, 0, 6));  // not sessions
  // The step from s1 skips its child at 2, and the step back from s2 skips the same child.
  EXPECT_EQ(siblingBeside(rows, 1, true), 3u);
  EXPECT_EQ(siblingBeside(rows, 3, false), 1u);
  EXPECT_EQ(siblingBeside(rows, 4, true), std::nullopt);
  EXPECT_EQ(siblingBeside(rows, 1, false), std::nullopt);
  EXPECT_EQ(siblingBeside(rows, -1, true), std::nullopt);
  EXPECT_THAT(siblingsUnder(rows, "workstation/team/ws1"), ElementsAre(1, 3, 4));
  EXPECT_THAT(siblingsUnder(rows, SessionID("team", "s1")), ElementsAre(2));
  // The rows without a parent here are workstations, which are not movable, so the list is empty.
  EXPECT_THAT(siblingsUnder(rows, ""), ElementsAre());
}

TEST(MoveOrder, WithMovesPutsThePlacesEntriesWhereTheMenuHadItsOwn) {
  struct Case {
    std::vector<std::string> menu, place, want;
  };
  // In order: an entry is replaced in its old position, two entries take the order of place, a
  // menu without move entries gets them at its end while "rename" in place is ignored, and an
  // empty place removes them.
  const Case cases[] = {
      {{"close", "moveUp", "rename"}, {"moveDown"}, {"close", "moveDown", "rename"}},
      {{"close", "moveDown", "moveUp"}, {"moveUp", "moveDown"}, {"close", "moveUp", "moveDown"}},
      {{"close"}, {"rename", "moveUp"}, {"close", "moveUp"}},
      {{"moveUp", "close"}, {}, {"close"}},
  };
  for (const Case& c : cases) EXPECT_EQ(withMoves(c.menu, c.place), c.want);
}

TEST(MoveOrder, MovePanesSkipsTargetsItCannotApply) {
  const std::vector<std::string> panes = {"1", "2", "3"};
  EXPECT_THAT(movePanes(panes, sameName, {{"3", "1", false}}), ElementsAre("3", "1", "2"));
  // The first target gives "2", "3", "1". The second works on that result and puts "2" after "1".
  EXPECT_THAT(movePanes(panes, sameName, {{"1", "3", true}, {"2", "1", true}}),
              ElementsAre("3", "1", "2"));
  // The first target names a missing pane and the second names one pane twice, so neither changes
  // the strip.
  EXPECT_THAT(movePanes(panes, sameName, {{"9", "1", false}, {"1", "1", true}, {"2", ""}}),
              ElementsAre("1", "2", "3"));
}

}  // namespace
}  // namespace qm::terminaltree
