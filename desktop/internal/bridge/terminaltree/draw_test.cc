/*
 * Checks the drawn terminal tree and what is computed from it, with hand-built rows and no daemon.
 * A test starts actions on an Actions object, may feed it an answer through Ended, then calls Draw
 * and inspects the returned rows. The pending state lives in Actions and the input rows are not
 * changed by Draw, so one set of rows can be drawn again after each step. Strip and StepsOf take
 * drawn rows together with the session listing, so their tests redraw when either the rows or the
 * pending actions matter. The JSON and Visits tests stand apart from drawing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/records_json.h"
#include "desktop/internal/bridge/terminaltree/steps.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;
using testutil::ComputerRow;
using testutil::FixedRow;
using testutil::Listed;
using testutil::Lost;
using testutil::Made;
using testutil::NewProjectRow;
using testutil::PaneOf;
using testutil::ProjectRow;
using testutil::Refused;
using testutil::SessionRow;
using testutil::WorkstationTreeRow;

// The last field is Local: this key names a session that is not on this computer, and a key with
// the same name but Local set is a different session.
const TerminalKey kS1{"team", "s1", false};

// Joins each id to its level, as in "new/1@1", so a single ElementsAre checks both the order and
// the nesting of the drawn rows.
std::vector<std::string> IDs(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID + "@" + std::to_string(r.Level));
  return out;
}

// Starts a new session from the row with this id and leaves it running until the test passes the
// job to Ended. The place is "top" or "child" here.
std::shared_ptr<Job> Ask(Actions& a, const TreeRows& rows, const std::string& id,
                         const std::string& place, const std::string& name) {
  // A helper that returns a value can't use ASSERT, so a refused request is recorded as a failure
  // and gives a null job.
  JobOr job = a.NewSession(rows, id, place, name, 0, 0, "", "", {}, "");
  EXPECT_TRUE(job);
  return job ? *job : nullptr;
}

// Placeholders are inserted one by one in the order they were asked for, each into the rows as the
// earlier ones left them. "new/1" goes to index 3, above the fixed "add/ws1". The subtree of s1
// then ends at index 3 too, because "new/1" is at level 1, so "new/2" lands there and pushes
// "new/1" to index 4.
TEST(TreeDraw, PlaceholdersGoAboveTheAffordanceRowsThatEndTheirPlace) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1),
                         SessionRow("team", "c1", 2),       FixedRow("add/ws1", "newSession", 1),
                         WorkstationTreeRow("team", "ws2"), NewProjectRow()};
  Actions a;
  Ask(a, rows, rows[0].ID, "top", "web");
  // The parent is the session s1 at level 1, so this placeholder is drawn at level 2, after its
  // existing child c1.
  Ask(a, rows, SessionID("team", "s1"), "child", "sub");
  // Its parent row is gone from the tree drawn: top level, above "newProject".
  Ask(a, {ComputerRow()}, ComputerRow().ID, "top", "here");
  std::vector<Row> drawn = a.Draw(rows, {}, nullptr);
  EXPECT_THAT(IDs(drawn),
              ElementsAre("workstation/team/ws1@0", SessionID("team", "s1") + "@1",
                          SessionID("team", "c1") + "@2", "new/2@2", "new/1@1", "add/ws1@1",
                          "workstation/team/ws2@0", "new/3@0", "newProject/@0"));
  // Index 4 is "new/1", the first one asked for, after "new/2" was put in front of it.
  const Row& web = drawn[4];
  EXPECT_EQ(web.Kind, "session");
  EXPECT_EQ(web.Label, "web");
  // A making still running is busy and can't be dismissed, as its answer may yet come.
  EXPECT_TRUE(web.Busy);
  EXPECT_EQ(web.Marker, "…");
  EXPECT_EQ(web.MarkerLabel, "Being made");
  EXPECT_EQ(web.MarkerTone, "neutral");
  EXPECT_FALSE(web.Dismiss);
}

// The climb past fixed rows starts at index 3, the end of the subtree, and stops at index 1, one
// past the parent. Without that stop a placeholder could be put before the row it belongs to.
TEST(TreeDraw, APlaceholderNeverClimbsAboveItsParentsFirstChildPlace) {
  // Only fixed rows under the workstation: the placeholder still goes
  // right under it, not above it.
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"), FixedRow("add/ws1", "newSession", 1),
                         FixedRow("add2/ws1", "newSession", 1)};
  Actions a;
  Ask(a, rows, rows[0].ID, "top", "web");
  EXPECT_THAT(IDs(a.Draw(rows, {}, nullptr)),
              ElementsAre("workstation/team/ws1@0", "new/1@1", "add/ws1@1", "add2/ws1@1"));
}

// The same request is answered in different ways while the listing already holds a session that
// matches it. An unrefused making gives way to the listed row, which keeps one session from being
// drawn twice.
TEST(TreeDraw, APlaceholderFollowsItsMakingsState) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  const Sessions listed = {testutil::ListedAs("team", "web-1", "web", "ws1")};
  struct Case {
    std::string name;
    // Empty means that Ended is not called, so the making stays in its running state.
    std::optional<TreeOutcome> out;
    bool drawn;
    std::string marker, label, note;
    bool busy, retry, dismiss;
  };
  const Case cases[] = {
      // While running the listing's own "web" stands for it.
      {"running", std::nullopt, false, "", "", "", false, false, false},
      {"made and listed", Made("team", "web-1"), false, "", "", "", false, false, false},
      {"lost", Lost(), false, "", "", "", false, false, false},
      // A refused one stays even once a session of that name is listed.
      {"refused", Refused("X", "No room."), true, "!", "Couldn't create", "No room.", false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh Actions per case, so a making left by one case can't add a row to the next.
    Actions a;
    std::shared_ptr<Job> job = Ask(a, rows, rows[0].ID, "top", "web");
    if (c.out) a.Ended(job, *c.out, 1);
    std::vector<Row> drawn = a.Draw(rows, listed, nullptr);
    // Two rows are the workstation and the placeholder, one row is the workstation alone. The
    // assertion is fatal because the lines below read drawn[1].
    ASSERT_EQ(drawn.size(), c.drawn ? 2u : 1u);
    if (!c.drawn) continue;
    EXPECT_EQ(drawn[1].Marker, c.marker);
    EXPECT_EQ(drawn[1].MarkerLabel, c.label);
    // The tone is fixed rather than part of the case, since the refused case is the one that gets
    // this far.
    EXPECT_EQ(drawn[1].MarkerTone, "danger");
    EXPECT_EQ(drawn[1].Note, c.note);
    EXPECT_EQ(drawn[1].Busy, c.busy);
    EXPECT_EQ(drawn[1].Retry, c.retry);
    EXPECT_EQ(drawn[1].Dismiss, c.dismiss);
  }
  // Unlisted, a lost answer is drawn with a dismiss and no note.
  Actions a;
  // With an empty listing nothing can stand in for the lost making, so its placeholder is drawn.
  // The outcome is unknown, which is why it can be dismissed but offers no retry: a second try
  // might make a second session.
  a.Ended(Ask(a, rows, rows[0].ID, "top", "web"), Lost(), 1);
  std::vector<Row> drawn = a.Draw(rows, {}, nullptr);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_TRUE(drawn[1].Dismiss);
  EXPECT_FALSE(drawn[1].Retry);
  EXPECT_FALSE(drawn[1].Busy);
}

// Draw carries the closing state down the rows until it meets one at or above the removed row's
// level. Here it starts at the project, level 0, covers indexes 1 to 3 and ends at ws2, which is
// at level 0 again.
TEST(TreeDraw, ARemovalMarksItsRowAndMakesItsSubtreeBusy) {
  TreeRows rows = {ProjectRow("p"), WorkstationTreeRow("team", "ws1", 1, "p"),
                   SessionRow("team", "s1", 2), SessionRow("team", "s2", 2),
                   WorkstationTreeRow("team", "ws2")};
  // Every row starts with Add set, so a cleared Add in the result must come from Draw.
  for (auto& r : rows) r.Add = true;
  Actions a;
  // A note under the removal keeps its own state, and its dismiss.
  a.Ended(*a.Close(rows, {"team", "s2"}), Refused("X", "Could not close."), 1);
  // Asked after the failed close has been recorded, so both a finished and a running action are
  // held when the tree is drawn.
  ASSERT_TRUE(a.Project(rows, "removeProject", "project/p", ""));
  std::vector<Row> drawn = a.Draw(rows, {}, nullptr);
  EXPECT_EQ(drawn[0].Marker, "…");
  EXPECT_EQ(drawn[0].MarkerLabel, "Being removed");
  EXPECT_TRUE(drawn[0].Busy);
  // The removed row itself keeps Add, because closing begins after that row has been handled.
  EXPECT_TRUE(drawn[0].Add);
  for (int i : {1, 2}) {
    EXPECT_TRUE(drawn[i].Busy) << i;
    EXPECT_FALSE(drawn[i].Add) << i;
  }
  // The subtree rule first makes s2 busy, then its own finished action sets Busy back to false.
  // Add stays cleared, as the action's marking doesn't touch it.
  EXPECT_FALSE(drawn[3].Busy);
  EXPECT_FALSE(drawn[3].Add);
  EXPECT_EQ(drawn[3].Note, "Could not close.");
  EXPECT_TRUE(drawn[3].Dismiss);
  EXPECT_FALSE(drawn[4].Busy);
  EXPECT_TRUE(drawn[4].Add);

  struct Case {
    std::string fn, id, label;
  };
  for (const Case& c :
       {Case{"removeProjectWorkstation", rows[1].ID, "Being taken off its project"}}) {
    Actions b;
    ASSERT_TRUE(b.Project(rows, c.fn, c.id, ""));
    EXPECT_EQ(b.Draw(rows, {}, nullptr)[1].MarkerLabel, c.label);
  }
  // A session's label is set by Draw itself, while project and workstation labels come from the
  // shared marker words.
  Actions b;
  ASSERT_TRUE(b.Close(rows, kS1));
  EXPECT_EQ(b.Draw(rows, {}, nullptr)[2].MarkerLabel, "Closing");
}

// Combines a pending move, a session not heard from and rows that carry fields the desktop
// replaces. The move puts s2 ahead of s1, so the drawn indexes 1 and 2 are swapped against the
// input.
TEST(TreeDraw, MovingRowsUnknownSessionsAndTheDaemonsStrip) {
  TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1),
                   SessionRow("team", "s2", 1), ComputerRow(), testutil::LocalSessionRow("s1", 1)};
  // Project and Steps are filled in so that the test can see Draw clear them.
  rows[1].Project = "p";
  rows[1].Steps = api::TerminalTreeSteps{};
  // The strip has both panes and other people. Namespace, Session and Panes must be gone after
  // drawing, and Others with its title must remain.
  rows[1].Strip = api::TerminalTreeStrip{.Namespace = "team",
                                         .Session = "s1",
                                         .Panes = {{.Name = "1"}},
                                         .Others = {{.Subject = "u1", .Name = "Ann"}},
                                         .OthersTitle = "Also here"};
  // A strip without other people has nothing left to draw, so the whole strip is dropped.
  rows[2].Strip = api::TerminalTreeStrip{.Namespace = "team", .Session = "s2"};
  Actions a;
  // The move is never answered in this test, which is what keeps s2 busy and moving in the drawn
  // rows.
  ASSERT_TRUE(a.Edit(rows, {}, "moveTerminalSession", {"team", "s2"}, "", "", false));
  const TerminalKey unknown{"team", "s1"};
  std::vector<Row> drawn = a.Draw(rows, {}, &unknown);
  EXPECT_EQ(drawn[1].ID, SessionID("team", "s2"));
  EXPECT_TRUE(drawn[1].Busy);
  EXPECT_TRUE(drawn[1].Moving);
  EXPECT_FALSE(drawn[1].Strip);
  const Row& s1 = drawn[2];
  EXPECT_EQ(s1.Marker, "?");
  // The workstation is marked along with its session, so the mark reaches the parent row.
  EXPECT_EQ(drawn[0].Marker, "?");
  EXPECT_EQ(s1.Project, "");
  EXPECT_FALSE(s1.Steps);
  ASSERT_TRUE(s1.Strip);
  EXPECT_EQ(*s1.Strip, (api::TerminalTreeStrip{.Others = {{.Subject = "u1", .Name = "Ann"}},
                                               .OthersTitle = "Also here"}));
  // This computer's sessions are never marked as not heard from.
  const TerminalKey local{"local", "s1", true};
  EXPECT_EQ(a.Draw(rows, {}, &local)[4].Marker, "");
}

// Unset optional keys are left out, but level is written even at 0. The desktop's own keys follow
// the daemon's, and decoding the text gives back an equal row.
TEST(TreeDraw, RowsWriteTheDaemonsKeysThenTheirOwn) {
  Row row;
  row.ID = "session/a/b";
  row.Kind = "session";
  row.Label = "b";
  row.Local = true;
  EXPECT_EQ(base::EncodeJSON(row),
            R"({"id":"session/a/b","kind":"session","level":0,"label":"b","local":true})");
  row.Busy = true;
  row.Note = "Failed.";
  row.Dismiss = true;
  EXPECT_EQ(base::EncodeJSON(row),
            R"({"id":"session/a/b","kind":"session","level":0,"label":"b","local":true,)"
            R"("busy":true,"note":"Failed.","dismiss":true})");
  EXPECT_EQ(base::EncodeValue(row)["busy"], true);
  auto back = base::DecodeJSON<Row>(base::EncodeJSON(row));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, row);
}

// Checks which fields reach the JSON. Open writes Local and leaves out chose and followed, while
// Show leaves out Local. Empty names are still written as "".
TEST(TreeDraw, OpenAndShowRequestsLeaveTheirPrivateFieldsOut) {
  EXPECT_EQ(base::EncodeJSON(Open{.Seq = 2,
                                  .ID = "session/a/b",
                                  .Namespace = "a",
                                  .Session = "b",
                                  .chose = 4,
                                  .followed = true}),
            R"({"seq":2,"id":"session/a/b","namespace":"a","session":"b"})");
  EXPECT_EQ(base::EncodeJSON(Open{.Seq = 1, .Local = true}),
            R"({"seq":1,"id":"","namespace":"","session":"","local":true})");
  EXPECT_EQ(base::EncodeJSON(
                Show{.Seq = 3, .Namespace = "a", .Session = "b", .Local = true, .Pane = "2"}),
            R"({"seq":3,"namespace":"a","session":"b","pane":"2"})");
  EXPECT_EQ(base::EncodeJSON(
                Steps{.Next = api::TerminalTreeStep{.ID = "x", .Name = "n"}, .nextStart = true}),
            R"({"next":{"id":"x","namespace":"","name":"n"}})");
}

// Follows one session's strip from idle to a pending pane move, then to a session with no panes.
TEST(TreeStrip, PanesStateCloseQuestionAndShowRequest) {
  TreeRows rows = {WorkstationTreeRow("team", "ws1"),
                   SessionRow("team", "s1", 1, {"rename", "close"})};
  rows[1].CloseAsk = "Close s1?";
  rows[1].Strip = api::TerminalTreeStrip{.Others = {{.Subject = "u", .Name = "Bo"}},
                                         .OthersDetail = "Bo is watching"};
  Sessions listed = {Listed("team", "s1", {PaneOf("1")})};
  listed[0].PhaseLabel = "Running";
  listed[0].PhaseClass = "running";
  Actions a;
  // A session missing from the listing has no strip.
  EXPECT_FALSE(a.Strip(a.Draw(rows, listed, nullptr), listed, {"team", "other"}));

  std::optional<Strip> strip = a.Strip(a.Draw(rows, listed, nullptr), listed, kS1);
  ASSERT_TRUE(strip);
  EXPECT_TRUE(strip->Edit);
  EXPECT_EQ(strip->CloseAsk, "Close s1?");
  EXPECT_EQ(strip->OthersDetail, "Bo is watching");
  EXPECT_EQ(base::EncodeJSON(*strip),
            R"({"namespace":"team","session":"s1","phaseLabel":"Running","phaseClass":"running",)"
            R"("panes":[{"name":"1","serverId":1,"detail":"","canOpen":true}],"edit":true,)"
            R"("closeAsk":"Close s1?","others":[{"subject":"u","name":"Bo"}],)"
            R"("othersDetail":"Bo is watching"})");

  // Pane 2 can open but has no server id yet, which makes it count as starting. Pane 3 has no id
  // either but can't open.
  listed[0].Panes = {PaneOf("1"), PaneOf("2", std::nullopt), PaneOf("3", std::nullopt, false)};
  // Moves pane 1 one place on, so the strip's order becomes 2, 1, 3 before any answer arrives.
  ASSERT_TRUE(a.Edit(rows, listed, "moveTerminalPane", kS1, "1", "", true));
  a.ShowPane(kS1, "2");
  strip = a.Strip(a.Draw(rows, listed, nullptr), listed, kS1);
  ASSERT_TRUE(strip);
  // The close question is withheld while the session is busy with the move.
  EXPECT_EQ(strip->CloseAsk, "");
  EXPECT_TRUE(strip->Busy);
  EXPECT_TRUE(strip->Moving);
  ASSERT_EQ(strip->Panes.size(), 3u);
  const StripPane& two = strip->Panes[0];
  EXPECT_EQ(two.Name, "2");
  EXPECT_TRUE(two.Starting);
  EXPECT_EQ(two.Detail, "Starting");
  // Back and Forward follow the moved order: the first pane has no way back, the middle one has
  // both, and the last has no way forward.
  EXPECT_FALSE(two.Back);
  EXPECT_TRUE(two.Forward);
  EXPECT_EQ(strip->Panes[1].Name, "1");
  EXPECT_TRUE(strip->Panes[1].Back && strip->Panes[1].Forward);
  EXPECT_FALSE(strip->Panes[2].Starting);  // cannot open: not starting
  EXPECT_FALSE(strip->Panes[2].Forward);
  ASSERT_TRUE(strip->Show);
  EXPECT_EQ(strip->Show->Pane, "2");
  // The show request of another session stays out.
  EXPECT_FALSE(
      a.Strip(a.Draw(rows, listed, nullptr), {Listed("team", "s9")}, {"team", "s9"})->Show);

  // No panes at all: still a list.
  listed[0].Panes.clear();
  // The strip is built even with no drawn rows, since the session is still in the listing.
  EXPECT_NE(base::EncodeJSON(*a.Strip({}, listed, kS1)).find(R"("panes":[])"), std::string::npos);
}

// Next and Prev follow the order of the drawn rows. The nextStart and prevStart flags say whether
// that neighbour may be attached ahead of time, and each later check removes one condition for it.
TEST(TreeSteps, StepsAndWhichNeighboursAttachAhead) {
  TreeRows rows = {WorkstationTreeRow("team", "ws1"),
                   SessionRow("team", "s1", 1),
                   SessionRow("team", "s2", 1),
                   SessionRow("team", "s3", 1),
                   {.ID = "other/", .Kind = "other", .Level = 0, .Label = "Shared"},
                   SessionRow("team", "s4", 1)};
  Sessions listed = {Listed("team", "s1"), Listed("team", "s2"), Listed("team", "s3"),
                     Listed("team", "s4")};
  Actions a;
  Visits v;
  std::vector<Row> drawn = a.Draw(rows, listed, nullptr);

  Steps steps = StepsOf(drawn, listed, {}, &v, {"team", "s2"}, {});
  ASSERT_TRUE(steps.Next && steps.Prev);
  EXPECT_EQ(steps.Next->Name, "s3");
  EXPECT_EQ(steps.Prev->Name, "s1");
  EXPECT_TRUE(steps.nextStart && steps.prevStart);
  std::vector<terminalpool::Neighbor> n = Neighbors(steps);
  // The next session comes before the previous one in the neighbour list.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].Name, "s3");
  EXPECT_TRUE(n[0].Start);
  EXPECT_EQ(n[1].Name, "s1");
  EXPECT_EQ(base::EncodeJSON(steps).find("Start"), std::string::npos);

  // First session: no previous step, one neighbour.
  EXPECT_EQ(Neighbors(StepsOf(drawn, listed, {}, &v, {"team", "s1"}, {})).size(), 1u);
  // Not in the tree, or no name: no steps at all.
  EXPECT_TRUE(Neighbors(StepsOf(drawn, listed, {}, &v, {"team", "gone"}, {})).empty());
  // An empty name gives a value equal to a default Steps, with not even a root step.
  EXPECT_EQ(StepsOf(drawn, listed, {}, &v, {"team", ""}, {}), Steps{});
  // Folded: the sessions under ws1 are hidden from s4.
  EXPECT_FALSE(StepsOf(drawn, listed, {}, &v, {"team", "s4"}, {"workstation/team/ws1"}).Prev);

  // Under an "other" root: never attached ahead.
  steps = StepsOf(drawn, listed, {}, &v, {"team", "s3"}, {});
  // Stepping still crosses from ws1 into the "other" root; just the early attach is withheld
  // there.
  ASSERT_TRUE(steps.Next);
  EXPECT_EQ(steps.Next->Name, "s4");
  EXPECT_FALSE(steps.nextStart);
  EXPECT_TRUE(steps.prevStart);

  // Open on another device, unlisted, fixed, or without an openable pane.
  Workstation away{.Namespace = "team", .Name = "ws1", .Node = "n2", .ownNode = "n1"};
  // The workstation's Node differs from ownNode, so s3 beneath it counts as open elsewhere.
  std::vector<Workstation> fleet = {away};
  EXPECT_FALSE(StepsOf(drawn, listed, fleet, &v, {"team", "s2"}, {}).nextStart);
  // The listing holds s2 alone, so its next neighbour s3 is still a row in the tree but is not
  // listed.
  EXPECT_FALSE(StepsOf(drawn, {listed[1]}, {}, &v, {"team", "s2"}, {}).nextStart);
  listed[2].Panes[0].CanOpen = false;
  EXPECT_FALSE(StepsOf(drawn, listed, {}, &v, {"team", "s2"}, {}).nextStart);
  // steps.Prev (s2) could start above; as a fixed row it cannot.
  rows[2].Fixed = true;
  // Drawn again because the earlier result is a copy without the Fixed flag. The unopenable pane
  // set above belongs to s3, so it plays no part in this check of s2.
  EXPECT_FALSE(mayStart(a.Draw(rows, listed, nullptr), listed, {}, steps.Prev));
  EXPECT_FALSE(mayStart(drawn, listed, {}, std::nullopt));
}

// The step to the next root lands on the session visited last there: t2 was noted first and t1
// second, so t1 wins. Without Visits the result is t1 as well, the first session under ws2.
TEST(TreeSteps, RootStepsFollowTheLatestVisit) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1),
                         WorkstationTreeRow("team", "ws2"), SessionRow("team", "t1", 1),
                         SessionRow("team", "t2", 1)};
  Actions a;
  Visits v;
  v.Note({"team", "t2"}, "1");
  v.Note({"team", "t1"}, "3");
  std::vector<Row> drawn = a.Draw(rows, {}, nullptr);
  Steps steps = StepsOf(drawn, {}, {}, &v, {"team", "s1"}, {});
  ASSERT_TRUE(steps.NextRoot);
  EXPECT_EQ(steps.NextRoot->Name, "t1");
  EXPECT_EQ(StepsOf(drawn, {}, {}, nullptr, {"team", "s1"}, {}).NextRoot->Name, "t1");
}

// The sequence number counts visits across sessions: s1, s2, s1 gives s1 the number 3. A later
// visit replaces the remembered pane.
TEST(TreeVisits, NoteRemembersThePaneAndKeepForgetsUnlistedSessions) {
  Visits v;
  EXPECT_EQ(v.Pane(kS1), "");
  v.Note(kS1, "1");
  v.Note({"team", "s2"}, "4");
  v.Note(kS1, "2");
  EXPECT_EQ(v.Pane(kS1), "2");
  EXPECT_EQ(v.Seq(kS1), 3u);
  // The local session of the same name has its own entry, so it has no remembered pane.
  EXPECT_EQ(v.Pane({"team", "s1", true}), "");
  v.Keep({Listed("team", "s1")});
  EXPECT_EQ(v.Pane(kS1), "2");
  EXPECT_EQ(v.Pane({"team", "s2"}), "");
}

}  // namespace
}  // namespace qm::terminaltree
