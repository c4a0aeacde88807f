/*
 * Checks the bookkeeping that tree actions keep between a page's call and the listing that
 * confirms its result. A typical test builds rows by hand, calls an action on an Actions object to
 * get a Job, passes a made-up outcome for that job to Ended, and then feeds session listings to
 * SettleWith. The number given to Ended and the one given to SettleWith share one scale: a read
 * settles an answer when its number is the greater. In between, the tests look at the
 * placeholders, row notes, added panes and open requests that the object holds, so the order of
 * calls within a test matters.
 */
#include "desktop/internal/bridge/terminaltree/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace qm::terminaltree {
namespace {

using testutil::ComputerRow;
using testutil::Listed;
using testutil::ListedAs;
using testutil::LocalSessionRow;
using testutil::Lost;
using testutil::Made;
using testutil::NewProjectRow;
using testutil::PaneOf;
using testutil::ProjectRow;
using testutil::Refused;
using testutil::SessionRow;
using testutil::WorkstationTreeRow;

// The third field is Local, so both keys name sessions on a workstation and not on this computer.
const TerminalKey kS1{"team", "s1", false};
const TerminalKey kS2{"team", "s2", false};

// A workstation in project "p" with a session that has a child.
TreeRows ProjectTree() {
  // The levels carry the nesting: s1 at 2 and s2 at 3 both lie under the workstation at 1, which
  // is what lets one removal of rows[1] cover them both.
  return {ProjectRow("p"), WorkstationTreeRow("team", "ws1", 1, "p"), SessionRow("team", "s1", 2),
          SessionRow("team", "s2", 3), NewProjectRow()};
}

// A refusal is recorded as a non-fatal failure with its text, and null comes back. A test that
// goes on to read the job therefore depends on the action having been accepted.
std::shared_ptr<Job> Must(JobOr job) {
  EXPECT_TRUE(job.has_value()) << (job ? "" : job.error().Text());
  return job ? *job : nullptr;
}

// An accepted job reads as empty text, so a single comparison with a refusal text checks both that
// the call was refused and why.
std::string ErrorText(const JobOr& job) { return job ? "" : job.error().Text(); }

TEST(TreeActionsNewSession, PlaceAndRowKindDecideTheActionThePlaceholderAndTheOwner) {
  // Levels 0, 1 and 2 put s2 under s1 under the workstation. A sibling of s2 thus gets s1 as its
  // parent row, while its owner is found further up, at the workstation.
  const TreeRows rows = {WorkstationTreeRow("team", "ws1", 0, "p"), SessionRow("team", "s1", 1),
                         SessionRow("team", "s2", 2), ComputerRow(), LocalSessionRow("l1", 1)};
  struct Case {
    std::string id, place, action, parent;
    owner want;
    bool local;
  };
  const owner ws{.ns = "team", .workstation = "ws1", .project = "p"};
  // Sessions on this computer have no workstation or project to match, so their owner is the fixed
  // namespace "local" plus the flag.
  const owner here{.ns = "local", .local = true};
  const Case cases[] = {
      {"workstation/team/ws1@p", "top", "newSession", "workstation/team/ws1@p", ws, false},
      {"computer/", "top", "newSession", "computer/", here, true},
      {SessionID("team", "s1"), "child", "newChild", SessionID("team", "s1"), ws, false},
      // The nested session's owner is the workstation above both sessions.
      {SessionID("team", "s2"), "sibling", "newSibling", SessionID("team", "s1"), ws, false},
      {SessionID("team", "s1"), "sibling", "newSibling", "workstation/team/ws1@p", ws, false},
      {RowID({"local", "l1", true}), "child", "newChild", RowID({"local", "l1", true}), here, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.place);
    // A fresh object for each case restarts the numbering, which is why the placeholder below is
    // "new/1" in all of them.
    Actions a;
    std::shared_ptr<Job> job =
        Must(a.NewSession(rows, c.id, c.place, "web", 80, 24, "", "", {}, ""));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Req.Action, c.action);
    EXPECT_EQ(job->Req.NewName, "web");
    EXPECT_EQ(job->Req.Local, c.local);
    // A waiting job lets Ended hand certain refusals back to the page that asked, where the name
    // or folder can still be corrected.
    EXPECT_TRUE(job->waits);
    EXPECT_FALSE(job->Queued());
    ASSERT_EQ(a.makings().size(), 1u);
    EXPECT_EQ(a.makings()[0]->id, "new/1");
    EXPECT_EQ(a.makings()[0]->parent, c.parent);
    EXPECT_EQ(a.makings()[0]->owner_, c.want);
  }
}

TEST(TreeActionsNewSession, CarriesTheFormAndRefusesRowsItCannotTake) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1", 0, "p"), SessionRow("team", "s1", 1),
                         ProjectRow("p"), NewProjectRow()};
  Actions a;
  std::shared_ptr<Job> job = Must(a.NewSession(rows, "workstation/team/ws1@p", "top", "web", 120,
                                               40, "/src/app", "", {"one", "two"}, "/src"));
  // The whole request is compared, so a field that is not named here must have kept its default.
  // The project comes from the workstation's row and not from the caller.
  EXPECT_EQ(job->Req, (api::TerminalTreeActionRequest{
                          .Action = "newSession",
                          .Namespace = "team",
                          .Name = "ws1",
                          .Project = "p",
                          .NewName = "web",
                          .Cols = 120,
                          .Rows = 40,
                          .WorktreeSet = api::TerminalTreeWorktreeSet{.Path = "/src/app",
                                                                      .Sources = {"one", "two"}},
                          .Directory = "/src"}));

  // Neither path nor branch: no worktree set.
  job = Must(
      a.NewSession(rows, SessionRow("team", "s1", 1).ID, "child", "b", 0, 0, "", "", {"x"}, ""));
  EXPECT_FALSE(job->Req.WorktreeSet);

  // In order: an unknown row, a project row, a session asked for "top", a workstation asked for
  // "child", and a place that does not exist. Each pair falls through to the same refusal.
  for (auto [id, place] :
       std::vector<std::pair<std::string, std::string>>{{"gone", "top"},
                                                        {"project/p", "top"},
                                                        {SessionID("team", "s1"), "top"},
                                                        {"workstation/team/ws1@p", "child"},
                                                        {SessionID("team", "s1"), "elsewhere"}}) {
    EXPECT_EQ(ErrorText(a.NewSession(rows, id, place, "x", 0, 0, "", "", {}, "")), kRowGone)
        << id << " " << place;
  }
  // The two accepted calls left a placeholder each; the five refused ones added none.
  EXPECT_EQ(a.makings().size(), 2u);
}

TEST(TreeActionsNewSession, ANewProjectClaimsItsAffordanceRowAndMakesNoPlaceholder) {
  Actions a;
  const TreeRows rows = ProjectTree();
  // For the place "project" the id is the workstation the project starts with, not a row ID. "ws1"
  // matches no row in this tree and the call is still accepted.
  std::shared_ptr<Job> job =
      Must(a.NewSession(rows, "ws1", "project", "alpha", 0, 0, "", "", {}, ""));
  EXPECT_EQ(job->Req, (api::TerminalTreeActionRequest{
                          .Action = "newProject", .NewName = "alpha", .Workstation = "ws1"}));
  EXPECT_TRUE(job->waits);
  EXPECT_TRUE(a.makings().empty());
  // The first request is still running on the shared affordance row, so a second project has to
  // wait even though its name differs.
  EXPECT_EQ(ErrorText(a.NewSession(rows, "ws1", "project", "beta", 0, 0, "", "", {}, "")),
            kRowBusy);
  // Without the affordance row in the tree there is nothing to claim.
  EXPECT_EQ(ErrorText(Actions().NewSession({}, "ws1", "project", "b", 0, 0, "", "", {}, "")),
            kRowGone);
}

TEST(TreeActionsNewSession, ARefusedLatestPlaceholderGivesItsNumberBack) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  const std::string ws = rows[0].ID;
  Actions a;
  std::shared_ptr<Job> first = Must(a.NewSession(rows, ws, "top", "a", 0, 0, "", "", {}, ""));
  std::shared_ptr<Job> second = Must(a.NewSession(rows, ws, "top", "b", 0, 0, "", "", {}, ""));
  EXPECT_EQ(first->making_->id, "new/1");
  EXPECT_EQ(second->making_->id, "new/2");

  // The name refusal belongs to the page, so the placeholder is dropped and the text and reason
  // are returned in its place.
  EndedReply reply = a.Ended(second, Refused("TerminalSessionNameRefused", "Name taken."), 3);
  ASSERT_TRUE(reply.err);
  EXPECT_EQ(reply.err->Text(), "Name taken.");
  EXPECT_EQ(reply.err->StatusReason(), "TerminalSessionNameRefused");
  ASSERT_EQ(a.makings().size(), 1u);
  // The counter stood at 2 and dropping new/2 took it back to 1, so the next placeholder is new/2
  // again.
  EXPECT_EQ(Must(a.NewSession(rows, ws, "top", "c", 0, 0, "", "", {}, ""))->making_->id, "new/2");

  // Refused back to the page while not the latest: the number is not reused.
  a.Ended(first, Refused("TerminalActionInvalid", "No."), 3);
  // The counter is at 2 when new/1 goes. Stepping back would hand out new/2 a second time while
  // that placeholder still exists, so the next one is new/3.
  EXPECT_EQ(Must(a.NewSession(rows, ws, "top", "d", 0, 0, "", "", {}, ""))->making_->id, "new/3");
}

TEST(TreeActionsEnded, ANewSessionsAnswerSetsItsPlaceholderState) {
  struct Case {
    std::string name;
    TreeOutcome out;
    waitState state;
    std::string note;
    bool prompt;
  };
  // The last two outcomes go back to the page and leave no placeholder, so their state column is
  // not read. "Not sent" does so without a reason, while "refused" has a reason that is not one
  // for the page and stays in the tree.
  const Case cases[] = {
      {"made", Made("team", "web-1", "1"), waitState::made, "", false},
      {"lost", Lost(), waitState::unsure, "", false},
      {"refused", Refused("TerminalCapacity", "No room."), waitState::refused, "No room.", false},
      {"not sent", {.Sentence = "Not taken.", .NotSent = true}, waitState::running, "", true},
      {"prompt", Refused("TerminalDirectoryRefused", "No such folder."), waitState::running, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actions a;
    const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
    std::shared_ptr<Job> job =
        Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, ""));
    EndedReply reply = a.Ended(job, c.out, 7);
    EXPECT_EQ(reply.err.has_value(), c.prompt);
    if (c.prompt) {
      EXPECT_TRUE(a.makings().empty());
      continue;
    }
    ASSERT_EQ(a.makings().size(), 1u);
    EXPECT_EQ(a.makings()[0]->state, c.state);
    EXPECT_EQ(a.makings()[0]->sentence, c.note);
    // The number passed to Ended is kept with the placeholder, because SettleWith needs it to tell
    // older reads from newer ones.
    EXPECT_EQ(a.makings()[0]->ended, 7u);
  }
}

TEST(TreeActionsEnded, ARenameRefusalGoesToThePageOnlyForPromptReasons) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1)};
  {
    Actions a;
    std::shared_ptr<Job> job = Must(a.Rename(rows, kS1, "new name"));
    EXPECT_EQ(job->Req,
              (api::TerminalTreeActionRequest{
                  .Action = "rename", .Namespace = "team", .Name = "s1", .NewName = "new name"}));
    // The page shows this refusal itself, so the claim on the row is removed altogether; a note
    // left there would report the same failure twice.
    EndedReply reply = a.Ended(job, Refused("TerminalSessionNameRefused", "Bad name."), 1);
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(callreply::Rejection(*reply.err),
              R"({"message":"Bad name.","reason":"TerminalSessionNameRefused"})");
    EXPECT_TRUE(a.rowActions().empty());
  }
  {
    Actions a;
    std::shared_ptr<Job> job = Must(a.Rename(rows, kS1, "new name"));
    // The rename waits here too, but this reason is not one the page can act on. The claim turns
    // into a note on the row, no longer running, and the reply stays empty.
    EndedReply reply = a.Ended(job, Refused("TerminalBusy", "Try later."), 1);
    EXPECT_FALSE(reply.err);
    EXPECT_EQ(reply.notice, "");
    ASSERT_EQ(a.rowActions().count(RowID(kS1)), 1u);
    const rowAction& note = a.rowActions().at(RowID(kS1));
    EXPECT_FALSE(note.running);
    EXPECT_EQ(note.sentence, "Try later.");
    EXPECT_EQ(note.session, kS1);
  }
  {
    // A close never waits: even a prompt reason stays on the row.
    Actions a;
    std::shared_ptr<Job> job = Must(a.Close(rows, kS1));
    EXPECT_FALSE(a.Ended(job, Refused("TerminalActionInvalid", "Nope."), 1).err);
    EXPECT_EQ(a.rowActions().at(RowID(kS1)).sentence, "Nope.");
  }
}

TEST(TreeActionsEnded, AnAcceptedActionClearsItsRowAndJoinsTheRecordsIntoANotice) {
  const TreeRows rows = {SessionRow("team", "s1", 0)};
  Actions a;
  std::shared_ptr<Job> job = Must(a.Title(rows, kS1, "1", "logs"));
  EXPECT_EQ(job->Req.Action, "setPaneTitle");
  EXPECT_EQ(job->Req.Pane, "1");
  EXPECT_EQ(job->Req.Title, "logs");
  // The outcome's two records are joined with a space to form the notice, and success leaves no
  // note behind on the row.
  EndedReply reply = a.Ended(job, Made("", "", "", {"Renamed.", "Saved."}), 1);
  EXPECT_EQ(reply.notice, "Renamed. Saved.");
  EXPECT_TRUE(a.rowActions().empty());
}

TEST(TreeActionsEnded, AnAnswerAfterItsNoteWasDismissedChangesNothing) {
  const TreeRows rows = {SessionRow("team", "s1", 0)};
  Actions a;
  std::shared_ptr<Job> first = Must(a.Close(rows, kS1));
  a.Ended(first, Refused("X", "Failed once."), 1);
  ASSERT_TRUE(a.Dismiss(RowID(kS1)));
  // The same job is answered a second time after its note is gone. The late answer must not bring
  // the note back, or a dismissed failure would reappear.
  EXPECT_EQ(a.Ended(first, Refused("X", "Again."), 2).err.has_value(), false);
  EXPECT_TRUE(a.rowActions().empty());
}

TEST(TreeActionsClaims, ARowUnderARemovalInFlightIsBusyAtEveryLevel) {
  const TreeRows rows = ProjectTree();
  Actions a;
  // This claim is on the level 1 row and is marked as closing. The sessions at levels 2 and 3 have
  // no claims of their own and are refused purely because of it.
  std::shared_ptr<Job> removal = Must(a.Project(rows, "removeProjectWorkstation", rows[1].ID, ""));
  EXPECT_EQ(
      removal->Req,
      (api::TerminalTreeActionRequest{
          .Action = "removeFromProject", .Namespace = "team", .Name = "ws1", .Project = "p"}));
  EXPECT_EQ(ErrorText(a.Close(rows, kS1)), kRowBusy);
  EXPECT_EQ(ErrorText(a.Rename(rows, kS2, "x")), kRowBusy);
  EXPECT_EQ(ErrorText(a.Edit(rows, {}, "addTerminalPane", kS2, "", "1", false)), kRowBusy);
  // Moves go through the queue and not through a plain claim, yet they must respect the removal
  // above them in the same way.
  EXPECT_EQ(ErrorText(a.Edit(rows, {}, "moveTerminalSession", kS1, "", "", true)), kRowBusy);
  EXPECT_EQ(ErrorText(a.Project(rows, "removeProjectWorkstation", rows[1].ID, "")), kRowBusy);
  // The project above and the row after the subtree are free.
  EXPECT_TRUE(a.Project(rows, "addProjectWorkstation", "project/p", "ws2"));
  // A session counts as being deleted when a row above it is being removed, not just when it is
  // closed itself. A key without a row is not.
  EXPECT_TRUE(a.Deleting(rows, kS2));
  EXPECT_FALSE(a.Deleting(rows, TerminalKey{"team", "elsewhere"}));

  // A failed removal leaves a note, and the rows below are free again.
  a.Ended(removal, Refused("X", "Could not."), 1);
  // The note is still on the workstation row, but it is not running, and only a running removal
  // blocks the rows under it.
  EXPECT_TRUE(a.Close(rows, kS1));
}

TEST(TreeActionsClaims, ProjectEditsAndEditsNamedByPageCalls) {
  const TreeRows rows = ProjectTree();
  const Sessions listed = {Listed("team", "s1", {PaneOf("1"), PaneOf("2")})};
  struct Case {
    std::string fn;
    std::string id;
    api::TerminalTreeActionRequest want;
    bool closes;
  };
  // Both calls below pass "ws9" as the choice. Adding carries it in the request, and removing a
  // project leaves it out.
  const Case projects[] = {
      {"addProjectWorkstation",
       "project/p",
       {.Action = "addWorkstation", .Project = "p", .Workstation = "ws9"},
       false},
      {"removeProject", "project/p", {.Action = "removeProject", .Project = "p"}, true},
  };
  for (const Case& c : projects) {
    Actions a;
    std::shared_ptr<Job> job = Must(a.Project(rows, c.fn, c.id, "ws9"));
    EXPECT_EQ(job->Req, c.want) << c.fn;
    EXPECT_EQ(a.rowActions().at(c.id).closes, c.closes) << c.fn;
  }
  // The first three name a row of the wrong kind for the call, the fourth is a call that does not
  // exist, and the last has no row.
  for (auto [fn, id] :
       std::vector<std::pair<std::string, std::string>>{{"removeProject", rows[1].ID},
                                                        {"addProjectWorkstation", rows[1].ID},
                                                        {"removeProjectWorkstation", "project/p"},
                                                        {"renameProject", "project/p"},
                                                        {"removeProject", "gone"}}) {
    EXPECT_EQ(ErrorText(Actions().Project(rows, fn, id, "")), kRowGone) << fn << " " << id;
  }

  Actions a;
  std::shared_ptr<Job> add = Must(a.Edit(rows, listed, "addTerminalPane", kS1, "", "2", false));
  EXPECT_EQ(add->Req,
            (api::TerminalTreeActionRequest{
                .Action = "newPane", .Namespace = "team", .Name = "s1", .ShownPane = "2"}));
  EXPECT_FALSE(add->waits);
  // s2 lies under s1, whose new pane is still on its way. That claim does not close its row, so s2
  // stays free; its absence from the listing does not matter either.
  std::shared_ptr<Job> remove =
      Must(a.Edit(rows, listed, "removeTerminalPane", kS2, "1", "1", false));
  EXPECT_EQ(remove->Req.Action, "closePane");
  EXPECT_EQ(remove->Req.Pane, "1");
  // s1 is busy at this point, but an unknown call is turned down before the claim is tried, so the
  // answer is "gone" and not "busy".
  EXPECT_EQ(ErrorText(a.Edit(rows, listed, "splitTerminalPane", kS1, "", "", false)), kRowGone);
}

TEST(TreeActionsSettle, AMadeSessionSettlesOnlyByAReadThatBeganAfterItsAnswer) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  Actions a;
  std::shared_ptr<Job> job =
      Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, ""));
  a.Ended(job, Made("team", "web-7", "1"), 7);
  const Sessions listed = {ListedAs("team", "web-7", "web", "ws1")};
  EXPECT_TRUE(a.Pending());

  // Read 7 does not count as later than the answer numbered 7, so it may have missed the session
  // or seen it too early. The placeholder stays although the session is listed; read 8 ends it.
  a.SettleWith(7, listed, {.Workstations = true});
  EXPECT_EQ(a.makings().size(), 1u);
  EXPECT_FALSE(a.Settles(listed));
  a.SettleWith(8, listed, {.Workstations = true});
  EXPECT_TRUE(a.makings().empty());
  EXPECT_FALSE(a.Pending());
}

TEST(TreeActionsSettle, ALostAnswerIsFoundByOwnerAndName) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1", 0, "p")};
  // The new session's name can show up in a listing in two ways, and a lost answer has to be
  // recognised by either.
  for (bool display : {true, false}) {
    SCOPED_TRACE(display ? "display name" : "session annotation");
    Actions a;
    std::shared_ptr<Job> job =
        Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, ""));
    a.Ended(job, Lost(), 4);
    // Each of these differs from the wanted session in one thing: the workstation, the project,
    // the namespace, then the name. A match that skipped one of the four would take a stranger for
    // the new session.
    const Sessions others = {ListedAs("team", "x-1", "web", "ws2", "p", display),
                             ListedAs("team", "x-2", "web", "ws1", "", display),
                             ListedAs("other", "x-3", "web", "ws1", "p", display),
                             ListedAs("team", "x-4", "api", "ws1", "p", display)};
    // The listing is incomplete, so not finding the session proves nothing and the placeholder
    // stays unsure.
    a.SettleWith(5, others, {.Workstations = false});
    ASSERT_EQ(a.makings().size(), 1u);
    EXPECT_EQ(a.makings()[0]->state, waitState::unsure);
    EXPECT_TRUE(a.Settles(others));

    Sessions listed = others;
    listed.push_back(ListedAs("team", "x-5", "web", "ws1", "p", display));
    EXPECT_FALSE(a.Settles(listed));
    a.SettleWith(5, listed, {.Workstations = true});
    EXPECT_TRUE(a.makings().empty());
  }
}

TEST(TreeActionsSettle, ALostAnswerOnACompleteListingWithoutItBecomesCouldntCreate) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  Actions a;
  std::shared_ptr<Job> lost =
      Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, ""));
  std::shared_ptr<Job> made =
      Must(a.NewSession(rows, rows[0].ID, "top", "api", 0, 0, "", "", {}, ""));
  a.Ended(lost, Lost(), 2);
  a.Ended(made, Made("team", "api-1"), 2);
  // Read 3 is later than both answers and complete, so an empty listing is proof that neither
  // session is there.
  a.SettleWith(3, {}, {.Workstations = true});
  // The made one ends silently; the lost one turns into a refusal with retry.
  ASSERT_EQ(a.makings().size(), 1u);
  EXPECT_EQ(a.makings()[0]->state, waitState::refused);
  EXPECT_EQ(a.makings()[0]->sentence, kAnswerLostNote);

  EXPECT_EQ(ErrorText(a.Retry("new/9")), kRowGone);
  // A retry repeats the stored request on the same placeholder. It does not wait, so a second
  // refusal stays in the tree with no page prompt to return to.
  std::shared_ptr<Job> again = Must(a.Retry("new/1"));
  EXPECT_EQ(again->Req.NewName, "web");
  EXPECT_FALSE(again->waits);
  EXPECT_EQ(a.makings()[0]->state, waitState::running);
  EXPECT_EQ(a.makings()[0]->sentence, "");
  EXPECT_EQ(ErrorText(a.Retry("new/1")), kBeingMade);
  // While the retry runs, its placeholder can be neither retried nor dismissed; the answer below
  // frees it.
  EXPECT_EQ(a.Dismiss("new/1").error().Text(), kBeingMade);
  a.Ended(again, Refused("X", "Still no."), 4);
  EXPECT_TRUE(a.Dismiss("new/1"));
  EXPECT_TRUE(a.makings().empty());
}

TEST(TreeActionsSettle, NotesEndWhenACompleteListingNoLongerHasTheirSession) {
  const TreeRows rows = {SessionRow("team", "s1", 0), SessionRow("team", "s2", 0),
                         LocalSessionRow("l1", 0)};
  Actions a;
  a.Ended(Must(a.Close(rows, kS1)), Refused("X", "No."), 1);
  a.Ended(Must(a.Close(rows, kS2)), Refused("X", "No."), 1);
  a.Ended(Must(a.Close(rows, {"local", "l1", true})), Refused("X", "No."), 1);
  const Sessions listed = {Listed("team", "s2")};
  // Nothing is complete in this read, so a missing session may simply not have been read and all
  // three notes stay.
  a.SettleWith(2, listed, {.Workstations = false, .Local = false});
  EXPECT_EQ(a.rowActions().size(), 3u);
  // Workstations are complete now, so the note for s1 goes. s2 is listed, and l1 stays because
  // this computer's sessions were not fully read.
  a.SettleWith(3, listed, {.Workstations = true, .Local = false});
  EXPECT_EQ(a.rowActions().size(), 2u);
  EXPECT_EQ(a.rowActions().count(RowID(kS1)), 0u);
  EXPECT_EQ(a.Dismiss(RowID(kS1)).error().Text(), kRowGone);
}

TEST(TreeActionsSettle, ANewPaneIsShownOnceAListingShowsItWithAServerID) {
  const TreeRows rows = {SessionRow("team", "s1", 0)};
  Actions a;
  // The answer names pane 2 and is numbered 5. The page is not sent there yet, since a pane can be
  // shown only when it has a server ID.
  a.Ended(Must(a.Edit(rows, {}, "addTerminalPane", kS1, "", "1", false)), Made("", "", "2"), 5);
  EXPECT_EQ(a.shown().Seq, 0u);
  a.SettleWith(6, {Listed("team", "s1", {PaneOf("1"), PaneOf("2", std::nullopt)})},
               {.Workstations = true});
  EXPECT_EQ(a.shown().Seq, 0u);
  // Here the pane has its server ID, but read 5 is not later than answer 5. Read 7 below meets
  // both conditions and raises the sequence to 1.
  a.SettleWith(5, {Listed("team", "s1", {PaneOf("1"), PaneOf("2", 9)})}, {.Workstations = true});
  EXPECT_EQ(a.shown().Seq, 0u);
  a.SettleWith(7, {Listed("team", "s1", {PaneOf("1"), PaneOf("2", 9)})}, {.Workstations = true});
  EXPECT_EQ(a.shown(), (Show{.Seq = 1, .Namespace = "team", .Session = "s1", .Pane = "2"}));
  EXPECT_TRUE(a.addedPanes().empty());

  // A closed pane moves the page to the pane the daemon chose, at once.
  a.Ended(Must(a.Edit(rows, {}, "removeTerminalPane", kS1, "2", "2", false)), Made("", "", "1"), 8);
  EXPECT_EQ(a.shown().Seq, 2u);
  EXPECT_EQ(a.shown().Pane, "1");
}

TEST(TreeActionsOpens, AMadeSessionOpensUnlessTheUserChoseAnotherRow) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  const Sessions listed = {ListedAs("team", "web-1", "web", "ws1")};
  Sessions starting = listed;
  // The session is listed while its pane has no server ID yet, which is the stage between being
  // made and being ready to open.
  starting[0].Panes[0].ServerID.reset();
  {
    Actions a;
    a.Ended(Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, "")),
            Made("team", "web-1"), 1);
    // This read ends the placeholder and leaves an opening in its place, which waits for the
    // pane's server ID.
    a.SettleWith(2, starting, {.Workstations = true});
    EXPECT_FALSE(a.Opened());
    ASSERT_EQ(a.opens().size(), 1u);
    a.SettleWith(3, listed, {.Workstations = true});
    std::optional<Open> open = a.Opened();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->ID, SessionID("team", "web-1"));
    EXPECT_EQ(open->Seq, 1u);
    // Following the request cancels nothing.
    a.Chose(open->ID);
    EXPECT_TRUE(a.Opened()->followed);
  }
  {
    Actions a;
    a.Ended(Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, "")),
            Made("team", "web-1"), 1);
    a.SettleWith(2, starting, {.Workstations = true});
    // Choosing another row drops the waiting opening, so the later listing with a ready pane must
    // not pull the user away.
    a.Chose(SessionID("team", "other"));
    EXPECT_TRUE(a.opens().empty());
    a.SettleWith(3, listed, {.Workstations = true});
    EXPECT_FALSE(a.Opened());
  }
  {
    // Chosen away before the answer: the made session is not awaited.
    Actions a;
    std::shared_ptr<Job> job =
        Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, ""));
    // The placeholder remembers the choice count from when it was started. A choice made since
    // then, even of no row, means the answer creates no opening.
    a.Chose("");
    a.Ended(job, Made("team", "web-1"), 1);
    a.SettleWith(2, listed, {.Workstations = true});
    EXPECT_TRUE(a.opens().empty());
    EXPECT_FALSE(a.Opened());
  }
}

TEST(TreeActionsOpens, AnOpeningEndsWhenItsSessionIsReplacedOrItsPaneCannotOpen) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1")};
  Sessions starting = {ListedAs("team", "web-1", "web", "ws1")};
  starting[0].Panes[0].ServerID.reset();
  struct Case {
    std::string name;
    std::function<void(Sessions&)> change;
    Complete complete;
    bool kept;
  };
  // The pane has no server ID in any case, so Opened stays empty throughout and the difference
  // shows in opens. An opening survives when the read is incomplete or the session is merely still
  // starting.
  const Case cases[] = {
      {"replaced", [](Sessions& s) { s[0].UID = "uid-new"; }, {.Workstations = true}, false},
      {"pane gone", [](Sessions& s) { s[0].Panes[0].Name = "9"; }, {.Workstations = true}, false},
      {"cannot open",
       [](Sessions& s) { s[0].Panes[0].CanOpen = false; },
       {.Workstations = true},
       false},
      {"unlisted, incomplete", [](Sessions& s) { s.clear(); }, {}, true},
      {"unlisted, complete", [](Sessions& s) { s.clear(); }, {.Workstations = true}, false},
      {"still starting", [](Sessions&) {}, {.Workstations = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actions a;
    a.Ended(Must(a.NewSession(rows, rows[0].ID, "top", "web", 0, 0, "", "", {}, "")),
            Made("team", "web-1"), 1);
    a.SettleWith(2, starting, {.Workstations = true});
    Sessions next = starting;
    c.change(next);
    a.SettleWith(3, next, c.complete);
    EXPECT_EQ(a.opens().size(), c.kept ? 1u : 0u);
    EXPECT_FALSE(a.Opened());
  }
}

TEST(TreeActionsQuestions, RunningPendingAndForgettingThisComputersSessions) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1),
                         ComputerRow(), LocalSessionRow("l1", 1)};
  const TerminalKey local{"local", "l1", true};
  Actions a;
  EXPECT_FALSE(a.Running());
  std::shared_ptr<Job> close = Must(a.Close(rows, local));
  EXPECT_TRUE(a.Running());
  EXPECT_TRUE(a.Deleting(rows, local));
  a.Ended(close, Refused("X", "No."), 1);
  EXPECT_FALSE(a.Running());
  // A failed close no longer runs, but its note still waits for a listing or a dismissal, so it
  // counts as pending.
  EXPECT_TRUE(a.Pending());
  a.Ended(Must(a.NewSession(rows, "computer/", "top", "here", 0, 0, "", "", {}, "")), Lost(), 1);
  a.Ended(Must(a.NewSession(rows, rows[0].ID, "top", "there", 0, 0, "", "", {}, "")), Lost(), 1);
  // The failed close left a note on this row; as it is not running, the new claim simply replaces
  // it.
  a.Ended(Must(a.Edit(rows, {}, "addTerminalPane", local, "", "", false)), Made("", "", "2"), 1);
  a.ShowPane(local, "2");

  // By now there is local state of several kinds: a placeholder, an added pane and a show request.
  // The workstation's placeholder "there" must survive.
  a.ForgetLocal();
  ASSERT_EQ(a.makings().size(), 1u);
  EXPECT_EQ(a.makings()[0]->req.NewName, "there");
  EXPECT_TRUE(a.rowActions().empty());
  EXPECT_TRUE(a.addedPanes().empty());
  // The request is withdrawn but its number stays, so the page never acts
  // on an older one again.
  EXPECT_EQ(a.shown(), (Show{.Seq = 1}));
}

TEST(TreeActionsWorkstationRow, OnlyAWorkstationOutsideAnyProjectHasSources) {
  const TreeRows rows = {WorkstationTreeRow("team", "ws1"),
                         WorkstationTreeRow("team", "ws2", 1, "p"), SessionRow("team", "s1", 1),
                         ComputerRow()};
  auto ws = WorkstationRow(rows, rows[0].ID);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Namespace, "team");
  EXPECT_EQ(ws->Name, "ws1");
  // In order: a workstation inside a project, a session, this computer, and an ID without a row.
  for (const std::string& id : {rows[1].ID, rows[2].ID, rows[3].ID, std::string("gone")}) {
    EXPECT_EQ(WorkstationRow(rows, id).error().Text(), kRowGone) << id;
  }
}

}  // namespace
}  // namespace qm::terminaltree
