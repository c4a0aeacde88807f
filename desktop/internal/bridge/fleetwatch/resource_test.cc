/*
 * Drives a Resource by hand through Begin, watch frames and Finish, then checks what is left in
 * its rows, stored Result, cursor and due time. List answers are built as JSON text without
 * decoded objects, so Finish takes its own decoding path. Time comes from a fake clock, so cadence
 * checks are exact. Tests either use the fixture's res_ or, where cases must not see each other's
 * rows or flags, build a Resource per case.
 */
#include "desktop/internal/bridge/fleetwatch/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/fleetwatch/objects_test_util.h"
#include "testing/fake_clock.h"

namespace qm::fleetwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testobj::Ev;
using testobj::Names;
using testobj::Obj;

// A plain JSON array is what Finish decodes for workstations and terminal sessions; agent sessions
// need the page document that sessionPage builds.
std::string listOf(const std::vector<api::Object>& objects) { return base::EncodeJSON(objects); }

// A successful answer with Objects left unset. Tests pass a heads value other than "h1" when they
// must tell which list a stored cursor came from.
qm::Result listed(std::string output, std::string heads = "h1") {
  qm::Result r;
  r.Output = std::move(output);
  r.ViaAPI = true;
  r.Cursor = {.Revision = 7, .Heads = std::move(heads)};
  return r;
}

// The parts of a list answer the fleet reads look at.
bool sameAnswer(const qm::Result& a, const qm::Result& b) {
  // Err is compared by presence only, so two different errors count as the same. Objects is left
  // out because Finish drops it from the stored Result.
  return a.Output == b.Output && a.Cursor == b.Cursor && a.ExitCode == b.ExitCode &&
         a.Err.has_value() == b.Err.has_value();
}

class ResourceTest : public ::testing::Test {
 protected:
  Time now() const { return clock_.Now(); }

  // A resource of kind with objects installed by a finished list.
  void List(Kind kind, const std::vector<api::Object>& objects) {
    const uint64_t t = res_.Begin();
    Finished f = res_.Finish(kind, t, listed(listOf(objects)), now());
    // A fatal assertion returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(f.current);
    ASSERT_TRUE(f.result.OK());
  }

  // Stands still unless a test advances it, so a time stored by Finish can be compared with now()
  // for equality.
  qmtest::FakeClock clock_;
  Resource res_;
};

TEST_F(ResourceTest, DueFollowsTheCadenceAndNeverDuringALoad) {
  struct Case {
    const char* name;
    bool opened;
    bool changing;
    std::chrono::seconds since;
    bool due;
  };
  // The pairs sit on each side of an interval: 8 s with no open watch, 2 s while a row is
  // changing, 60 s once the watch has opened. With both flags set the 60 s interval wins, so 59 s
  // is still too early.
  const std::vector<Case> cases = {
      {"unwatched, 7 s", false, false, 7s, false},
      {"unwatched, 8 s", false, false, 8s, true},
      {"changing, 2 s", false, true, 2s, true},
      {"changing, 1 s", false, true, 1s, false},
      {"watching outweighs changing, 59 s", true, true, 59s, false},
      {"watching, 60 s", true, false, 60s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resource r;
    // Due reads only the load state, ListedAt and the two flags, so setting the fields directly
    // stands in for a finished list.
    r.ListedAt = now() - c.since;
    r.Opened = c.opened;
    r.Changing = c.changing;
    EXPECT_EQ(r.Due(now()), c.due);
  }
  Resource r;
  EXPECT_TRUE(r.Due(now())) << "a zero ListedAt lists at once";
  // No Finish follows, so the load stays open and Due returns false before it looks at the time,
  // even a day later.
  r.Begin();
  EXPECT_FALSE(r.Due(now() + 24h)) << "a load is in flight";
}

TEST_F(ResourceTest, FinishKeepsTheLastGoodListOnAFailureOrAnUnreadableAnswer) {
  ASSERT_NO_FATAL_FAILURE(List(Workstations, {Obj({.name = "a"})}));
  const qm::Result good = res_.Result;

  // The non-zero exit code makes OK() false, so this answer leaves Finish before any decoding. The
  // next two answers have exit code 0 and fail in the decoder instead.
  qm::Result refused = listed("");
  refused.ExitCode = 1;
  refused.Stderr = "forbidden";
  // Cut off in the middle of the second object. The first object is complete, yet row "b" must not
  // appear, and heads "h2" would show up if this answer's cursor were taken over the stored "h1".
  qm::Result undecodable = listed(R"([{"metadata":{"name":"b"}}, {"metadata":)", "h2");
  // Valid JSON, but an object where an array is expected, so well-formed text alone does not make
  // an answer usable.
  qm::Result notAList = listed(R"({"items":[]})", "h2");

  for (const qm::Result& answer : {refused, undecodable, notAList}) {
    SCOPED_TRACE(answer.Output);
    // Without this step ListedAt would already equal now() from the list before, and the cadence
    // check below would prove nothing.
    clock_.Advance(10s);
    const uint64_t t = res_.Begin();
    // Arrives while the load is open, so the snapshot below also shows that abandoning a load
    // keeps the events that came during it.
    res_.Apply(Ev("ADDED", Obj({.name = "live"})));
    Finished f = res_.Finish(Workstations, t, answer, now());
    EXPECT_TRUE(f.current);
    EXPECT_FALSE(f.result.OK());
    EXPECT_FALSE(res_.Loading());
    EXPECT_EQ(res_.ListedAt, now()) << "a failed list still counts for the cadence";
    EXPECT_TRUE(sameAnswer(res_.Result, good)) << "the cursor of the last good list stays";
    EXPECT_THAT(Names(res_.Snapshot()), ElementsAre("a@self", "live@self"));
    // Only the two undecodable answers get here; the refused one comes back as it was given, with
    // no decode error added.
    if (answer.ExitCode == 0) {
      ASSERT_TRUE(f.result.Err.has_value());
      EXPECT_TRUE(base::Is(*f.result.Err, ErrListUndecodable));
      EXPECT_THAT(f.result.Err->Text(),
                  ::testing::StartsWith("the fleet list answer did not decode: "));
    }
    // Takes the rows back to "a" alone, so that the next answer again meets "live" as a new row.
    res_.Apply(Ev("DELETED", Obj({.name = "live"})));
  }
}

TEST_F(ResourceTest, FinishMergesEventsThatCameDuringTheRead) {
  ASSERT_NO_FATAL_FAILURE(List(Workstations, {Obj({.name = "a"})}));
  const uint64_t t = res_.Begin();
  res_.Apply(Ev("ADDED", Obj({.name = "b"})));
  // The list does not know "b", as if it had been read before that event; the merge has to bring
  // the row back.
  const qm::Result answer = listed(listOf({Obj({.name = "a"})}), "h9");
  Finished f = res_.Finish(Workstations, t, answer, now());
  ASSERT_TRUE(f.current);
  // One event during the load makes Finish return Project's output, encoded from the merged rows,
  // in place of the raw text. The cursor is still the answer's own.
  EXPECT_NE(f.result.Output, answer.Output);
  EXPECT_EQ(f.result.Cursor, answer.Cursor);
  auto merged = base::DecodeJSON<std::vector<api::Object>>(f.result.Output);
  ASSERT_TRUE(merged.has_value());
  EXPECT_THAT(Names(*merged), ElementsAre("a@self", "b@self"));
  // The stored Result keeps the raw list body; merged rows live in Rows and are encoded only when
  // projected.
  EXPECT_TRUE(sameAnswer(res_.Result, answer));

  // Without events in between the answer comes back as it was.
  const uint64_t t2 = res_.Begin();
  // The event for "b" came before this load began, so this list outranks it and "b" is dropped,
  // which is why one row is left below.
  EXPECT_EQ(res_.Finish(Workstations, t2, answer, now()).result.Output, answer.Output);
  // A stale ticket changes nothing.
  Finished stale = res_.Finish(Workstations, t2, listed("[]"), now());
  // t2 was used up by the Finish above and no load is in flight. Had the empty list been
  // installed, the size below would be 0.
  EXPECT_FALSE(stale.current);
  EXPECT_EQ(res_.size(), 1u);
}

TEST_F(ResourceTest, AWatchThatStopsDuringAListLeavesNoCursorAndListsAgainAtOnce) {
  bool cancelled = false;
  // Stop moves this function out of Cancel before calling it, so the field is already empty when
  // the callback runs.
  res_.Cancel = [&] { cancelled = true; };
  res_.Opened = true;
  const uint64_t attempt = res_.Attempt;
  const uint64_t t = res_.Begin();
  // The load is still open here, so Stop also marks that the watch ended during a list; after a
  // finished load it would set no mark.
  res_.Stop();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(res_.Cancel);
  EXPECT_FALSE(res_.Opened);
  EXPECT_EQ(res_.Attempt, attempt + 1);

  Finished f = res_.Finish(Workstations, t, listed(listOf({Obj({.name = "a"})})), now());
  ASSERT_TRUE(f.current);
  EXPECT_EQ(res_.size(), 1u) << "the rows are installed";
  // Only Heads is cleared to keep a watch from resuming; Revision keeps the 7 of the answer.
  // ListedAt goes back to zero, which makes the next list due at once.
  EXPECT_EQ(res_.Result.Cursor.Heads, "");
  EXPECT_EQ(res_.Result.Cursor.Revision, 7);
  EXPECT_TRUE(res_.Due(now()));

  // The mark is gone with the next load.
  const uint64_t t2 = res_.Begin();
  // Begin cleared the mark, so this list keeps its "h1" and its ListedAt. With no time passed
  // since then, the 8 s interval holds the next list back.
  res_.Finish(Workstations, t2, listed(listOf({})), now());
  EXPECT_EQ(res_.Result.Cursor.Heads, "h1");
  EXPECT_FALSE(res_.Due(now()));
}

TEST_F(ResourceTest, AcceptFiltersFramesAndReportsTreeChanges) {
  // Stands in for the terminal code's comparison: the tree counts as unchanged while the phase is
  // the same.
  const auto sameUnlessPhase = [](std::string_view, const api::Object& a, const api::Object& b) {
    return base::GetString(a.Status, "phase") == base::GetString(b.Status, "phase");
  };
  api::Object foreignVersion = Obj({.name = "x"});
  foreignVersion.APIVersion = "core.example/v1";
  struct Case {
    const char* name;
    api::WatchEvent frame;
    bool tree;
    bool dirty;
    std::vector<std::string> rows;
  };
  // Each frame meets one row "a" at resource version 1 in phase Running. The "no change at all"
  // frame has another phase but repeats version 1, so it does not alter the row. Added and removed
  // rows change the tree without asking the comparison, since there is no pair of objects to
  // compare.
  const std::vector<Case> cases = {
      {"a new row",
       Ev("ADDED", Obj({.name = "b", .phase = "Running"})),
       true,
       true,
       {"a@self", "b@self"}},
      {"a status change that the tree does not draw",
       Ev("MODIFIED", Obj({.name = "a", .rv = "2", .phase = "Running"})),
       false,
       true,
       {"a@self"}},
      {"a change of tree inputs",
       Ev("MODIFIED", Obj({.name = "a", .rv = "2", .phase = "Stopped"})),
       true,
       true,
       {"a@self"}},
      {"no change at all",
       Ev("MODIFIED", Obj({.name = "a", .rv = "1", .phase = "Stopped"})),
       false,
       false,
       {"a@self"}},
      {"a removed row", Ev("DELETED", Obj({.name = "a"})), true, true, {}},
      {"another kind",
       Ev("ADDED", Obj({.name = "t", .kind = "TerminalSession"})),
       false,
       false,
       {"a@self"}},
      {"a foreign API version", Ev("ADDED", foreignVersion), false, false, {"a@self"}},
      {"no uid", Ev("ADDED", Obj({.name = "n", .uid = ""})), false, false, {"a@self"}},
      {"no namespace", Ev("ADDED", Obj({.ns = "", .name = "n"})), false, false, {"a@self"}},
      {"a bookmark", Ev("BOOKMARK", Obj({.name = "n"})), false, false, {"a@self"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resource r;
    const uint64_t t = r.Begin();
    r.Finish(Workstations, t, listed(listOf({Obj({.name = "a", .rv = "1", .phase = "Running"})})),
             now());
    EXPECT_EQ(r.Accept(Workstations, c.frame, sameUnlessPhase), c.tree);
    EXPECT_THAT(Names(r.Snapshot()), ::testing::ElementsAreArray(c.rows));
    // Finish leaves Dirty false, so a true value here can only come from the frame.
    EXPECT_EQ(r.Dirty, c.dirty);
  }
}

TEST_F(ResourceTest, ChangingFollowsTheSessionPhases) {
  struct Case {
    const char* phase;
    bool changing;
  };
  // An empty phase counts as starting, so a session that has not reported a status yet also brings
  // the faster lists.
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"Pending", true},
                                         {"Starting", true},
                                         {"Running", false},
                                         {"Stopped", false}}) {
    SCOPED_TRACE(c.phase);
    Resource r;
    // Terminal sessions are used because Finish and Accept leave Changing alone for workstations.
    const uint64_t t = r.Begin();
    r.Finish(TerminalSessions, t,
             listed(listOf({Obj({.name = "s", .phase = c.phase, .kind = "TerminalSession"})})),
             now());
    EXPECT_EQ(r.Changing, c.changing);
    r.Accept(TerminalSessions,
             Ev("DELETED", Obj({.name = "s", .phase = c.phase, .kind = "TerminalSession"})));
    // The deleted session was the only row, and with no rows left none can be in a starting phase.
    EXPECT_FALSE(r.Changing);
  }
}

api::Object session(std::string name, std::string phase, std::string uid = "u1") {
  return Obj({.name = std::move(name),
              .uid = std::move(uid),
              .phase = std::move(phase),
              .kind = "AgentSession"});
}

// An empty cont means the page is the whole list; any other value marks it as partial and limits
// which new rows are admitted.
std::string sessionPage(const std::vector<api::Object>& sessions, std::string cont) {
  return EncodeSessionPage({.Sessions = sessions, .Continue = std::move(cont)});
}

TEST_F(ResourceTest, SessionsNotLiveAreNotAddedToAFilteredOrPartialList) {
  struct Case {
    const char* name;
    std::string search;
    std::string cont;
    const char* phase;
    bool added;
  };
  // A Completed session becomes a new row only with no search text and no further page, because
  // otherwise its absence from the list may be due to the filter or the page limit. Live phases
  // are admitted in all cases.
  const std::vector<Case> cases = {
      {"whole list", "", "", "Completed", true},
      {"searched", "fix", "", "Completed", false},
      {"partial", "", "next", "Completed", false},
      {"searched, live", "fix", "", "WaitingForInput", true},
      {"partial, live", "", "next", "Running", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resource r;
    r.Search = c.search;
    const uint64_t t = r.Begin();
    Finished f = r.Finish(AgentSessions, t, listed(sessionPage({}, c.cont)), now());
    ASSERT_TRUE(f.result.OK());
    const api::WatchEvent frame = Ev("ADDED", session("s", c.phase));
    // False even when a row is added, since session frames never ask for a tree read.
    EXPECT_FALSE(r.Accept(AgentSessions, frame));
    EXPECT_EQ(r.size(), c.added ? 1u : 0u);
    // Held for the session rows either way.
    auto held = r.TakeSessionFrames();
    ASSERT_EQ(held.size(), 1u);
    // The uid is part of the key, so a session recreated under the same name would be held as a
    // separate entry.
    EXPECT_EQ(held.begin()->first, (Incarnation{{"ns", "s"}, "self", "u1"}));
    // Taking the frames empties the store, so a frame is handed over once.
    EXPECT_TRUE(r.TakeSessionFrames().empty());
  }
}

TEST_F(ResourceTest, ASessionProjectionKeepsThePageFacts) {
  Resource r;
  const uint64_t t = r.Begin();
  // Comes during the load, so Finish answers with a projection instead of the raw page. Being
  // Running, "late" is admitted although the page below is partial.
  r.Apply(Ev("ADDED", session("late", "Running")));
  SessionPage page{.Sessions = {session("a", "Running")}, .Truncated = true, .Continue = "c2"};
  page.PromptHits.Text = R"({"a":[1,2]})";
  Finished f = r.Finish(AgentSessions, t, listed(EncodeSessionPage(page)), now());
  // Project takes the stored page and replaces only its sessions with the merged rows, so the
  // other facts must survive encoding and decoding.
  auto back = DecodeSessionPage(f.result.Output);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_THAT(Names(back->Sessions), ElementsAre("a@self", "late@self"));
  EXPECT_TRUE(back->Truncated);
  EXPECT_EQ(back->Continue, "c2");
  EXPECT_EQ(back->PromptHits.Text, page.PromptHits.Text);

  // A session answer that is not a page installs nothing and is a failure.
  const uint64_t t2 = r.Begin();
  // An empty array would be a good answer for the other kinds, but a session list has to be a page
  // document.
  Finished bad = r.Finish(AgentSessions, t2, listed("[]"), now());
  EXPECT_FALSE(bad.result.OK());
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.page()->Continue, "c2");
}

TEST_F(ResourceTest, SessionFramesYieldToNewerDirectReadsAndFences) {
  Resource r;
  r.SessionGeneration = 5;
  const Identity id{"ns", "s"};
  struct Case {
    const char* name;
    std::map<Identity, uint64_t> direct;
    std::set<Identity> fences;
    bool applies;
  };
  // The test is SessionGeneration >= the direct read's generation: with 5 stored, 4 and 5 let the
  // frame through and 6 holds it back. A fence blocks before generations are compared, and only
  // for its own row.
  const std::vector<Case> cases = {
      {"no direct row", {}, {}, true},
      {"an older direct row", {{id, 4}}, {}, true},
      {"a direct row of the same read", {{id, 5}}, {}, true},
      {"a newer direct row", {{id, 6}}, {}, false},
      {"fenced", {}, {id}, false},
      {"another row fenced", {}, {{"ns", "t"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.SessionFrameApplies(id, c.direct, c.fences), c.applies);
  }
}

TEST_F(ResourceTest, RefreshSessionClocksCopiesOnlyWhenARowChanges) {
  // Equality is needed because a refreshed row that equals the old one counts as unchanged and
  // causes no copy.
  struct row {
    std::string name;
    std::string uid;
    std::string gate;
    bool operator==(const row&) const = default;
  };
  api::Object ended = session("ended", "Completed");
  ended.Status["endedBy"] = "user";
  api::Object settled = session("settled", "Completed");
  settled.Status["endedBy"] = "user";
  Resource r;
  // Finish does not set this generation, so the test supplies it; the direct read of "settled" at
  // 4 is then newer.
  r.SessionGeneration = 3;
  const uint64_t t = r.Begin();
  r.Finish(AgentSessions, t,
           listed(sessionPage({ended, settled, session("running", "Running")}, "")), now());

  // Only the first row passes. The others stop at one guard each: a different uid, a direct read
  // at 4 against generation 3, no endedBy, and no visible object.
  const std::vector<row> rows = {{"ended", "u1", "old"},
                                 {"ended", "u9", "old"},  // another incarnation
                                 {"settled", "u1", "old"},
                                 {"running", "u1", "old"},
                                 {"unknown", "u1", "old"}};
  const std::map<Identity, uint64_t> direct = {{{"ns", "settled"}, 4}};
  auto incarnationOf = [](const row& x) { return Incarnation{{"ns", x.name}, "self", x.uid}; };
  int calls = 0;
  auto refresh = [&](const row& x, const api::Object&, Time at) {
    ++calls;
    EXPECT_EQ(at, now());
    return row{x.name, x.uid, "new"};
  };
  std::optional<std::vector<row>> out =
      r.RefreshSessionClocks<row>(rows, now(), direct, {}, incarnationOf, refresh);
  ASSERT_TRUE(out.has_value());
  // Rows that fail a guard are skipped before refresh is called, so one call shows that the guards
  // came first.
  EXPECT_EQ(calls, 1);
  std::vector<std::string> gates;
  for (const row& x : *out) gates.push_back(x.gate);
  EXPECT_THAT(gates, ElementsAre("new", "old", "old", "old", "old"));

  // Nothing changes: no copy.
  EXPECT_FALSE(r.RefreshSessionClocks<row>(*out, now(), direct, {}, incarnationOf, refresh));
  // A fence holds the row as it is.
  EXPECT_FALSE(
      r.RefreshSessionClocks<row>(rows, now(), direct, {{"ns", "ended"}}, incarnationOf, refresh));
}

TEST_F(ResourceTest, PageReplayRecordsWhileItIsTheCurrentOne) {
  Resource r;
  const uint64_t t = r.Begin();
  r.Finish(AgentSessions, t, listed(sessionPage({}, "")), now());
  std::shared_ptr<PageReplay> old = r.BeginPageReplay();
  // Replaces the first replay, so the frames below go to this one only and finishing the old one
  // is refused.
  std::shared_ptr<PageReplay> replay = r.BeginPageReplay();
  r.Accept(AgentSessions, Ev("MODIFIED", session("keep", "Completed")));
  // Recorded although no row "drop" exists, because recording does not depend on whether the frame
  // changed the rows.
  r.Accept(AgentSessions, Ev("DELETED", session("drop", "Completed")));
  EXPECT_FALSE(r.FinishPageReplay(old));
  EXPECT_TRUE(r.FinishPageReplay(replay));
  EXPECT_FALSE(r.FinishPageReplay(replay)) << "already finished";
  // Nothing is recording any more, so the count stays at 2 and the row "after" keeps its phase
  // below.
  r.Accept(AgentSessions, Ev("DELETED", session("after", "Completed")));
  EXPECT_EQ(replay->frames().size(), 2u);

  struct row {
    std::string name;
    std::string uid;
    std::string phase;
  };
  // The replay matches on the whole incarnation: "keep" with u1 takes the phase of its frame,
  // "drop" is removed, and "keep" with u2 stays as it was read.
  const std::vector<row> page = {{"keep", "u1", "Running"},
                                 {"drop", "u1", "Running"},
                                 {"other", "u1", "Running"},
                                 {"keep", "u2", "Running"},  // another incarnation: no frame
                                 {"after", "u1", "Running"}};
  std::vector<row> out = replay->Apply<row>(
      page,
      [](const row& x) {
        return Incarnation{{"ns", x.name}, "self", x.uid};
      },
      [](const row& x, const api::Object& o) {
        return row{x.name, x.uid, base::GetString(o.Status, "phase")};
      });
  std::vector<std::string> got;
  for (const row& x : out) got.push_back(x.name + "/" + x.uid + "/" + x.phase);
  EXPECT_THAT(got, ElementsAre("keep/u1/Completed", "other/u1/Running", "keep/u2/Running",
                               "after/u1/Running"));
}

TEST_F(ResourceTest, ResetScopeForgetsTheKindButNotTheAttempt) {
  ASSERT_NO_FATAL_FAILURE(List(Workstations, {Obj({.name = "a"})}));
  base::Context ctx = res_.ReadContext(base::Context());
  EXPECT_FALSE(ctx.Done());
  // Left open on purpose, so that the reset happens in the middle of a read and the old ticket can
  // be tried afterwards.
  const uint64_t t = res_.Begin();
  res_.ResetScope();
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(res_.size(), 0u);
  EXPECT_TRUE(sameAnswer(res_.Result, qm::Result{}));
  EXPECT_EQ(res_.ListedAt, Time{});
  // ResetScope goes through Stop, which raises Attempt from 0 to 1. Setting it back to 0 would let
  // callbacks of an earlier watch match again.
  EXPECT_EQ(res_.Attempt, 1u);
  // An answer read for the old scope must not fill the emptied rows, so its ticket no longer
  // counts.
  EXPECT_FALSE(res_.Finish(Workstations, t, listed("[]"), now()).current);
  EXPECT_FALSE(res_.ReadContext(base::Context()).Done()) << "a new context on next use";
}

}  // namespace
}  // namespace qm::fleetwatch
