// The action error slot and the outcome rules of the box and editor
// actions, driven step by step on an App whose clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/actions.h"
#include "desktop/internal/bridge/actions_test_util.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// Device-away text used to show that a notice on a zero exit can be classed as "info" even when
// the caller passes noticeIsFailure; "quota nearly used" under the same flag comes out as "error".
constexpr std::string_view kDeviceAway =
    "laptop is not active. The change takes effect once that device is back.";

// Builds a result with its reason in Stderr. The code defaults to 1; tests pass -1 for a run cut
// off by its deadline and 3 for the editor's unresolved ssh alias, where the number itself picks
// the message.
qm::Result failed(std::string err, int code = 1) {
  qm::Result r;
  r.Stderr = std::move(err);
  r.ExitCode = code;
  return r;
}

// Leaves ExitCode at its default, so out and err alone decide the outcome: text in err is a notice
// on an otherwise good run, and both empty is a clean run that says nothing.
qm::Result succeeded(std::string out, std::string err = "") {
  qm::Result r;
  r.Output = std::move(out);
  r.Stderr = std::move(err);
  return r;
}

// Makes a fleet row as a list read returns it. The action slot knows the same row by its
// "namespace/name" key, so model("team", "w1") matches "team/w1".
qm::Workstation model(std::string ns, std::string name) {
  qm::Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  return w;
}

class ActionErrorTest : public ::testing::Test {
 protected:
  // The App reads its time through this hook, so dwell and timestamps depend on Advance alone and
  // no test has to sleep.
  ActionErrorTest()
      : t_([this](Host& h) { h.Now = [this] { return Clock::time_point(now_.load()); }; }) {}

  App& app() { return *t_.app; }
  void Advance(Clock::duration d) { now_.store(now_.load() + d); }

  // Declared before t_ so that it is built before the App that reads it through Host::Now and
  // destroyed after it. It starts well away from zero because an empty slot carries
  // Clock::time_point{}, and a real stamp must differ from that.
  std::atomic<Clock::duration> now_{std::chrono::hours(1000)};
  TestApp t_;
};

// Runs every kind of box outcome through one App. The slot has to end up with message, class, row
// and time that agree with each other, and the row's busy mark has to be gone whatever the outcome
// was.
TEST_F(ActionErrorTest, BoxOutcomeLandsInTheRowsSlot) {
  struct Case {
    const char* name;
    qm::Result result;
    zeroExitNotice notice;
    std::string wantMessage;
    std::string wantClass;
  };
  // Only the first line of a reason is kept: "workstation is gone\nmore" becomes "workstation is
  // gone", and a notice loses its trailing newline.
  const std::vector<Case> cases = {
      {"failure shows the reason", failed("workstation is gone\nmore"), noticeIsFailure,
       "workstation is gone", "error"},
      {"a deadline shows the runner's text", failed("timed out after 3m0s", -1), noticeIsFailure,
       "timed out after 3m0s", "error"},
      {"a notice on a clean start is an error", succeeded("", "quota nearly used\n"),
       noticeIsFailure, "quota nearly used", "error"},
      {"a device-away notice is information", succeeded("", std::string(kDeviceAway)),
       noticeIsFailure, std::string(kDeviceAway), "info"},
      {"a delete's notice is information", succeeded("", "kept the disk\n"), noticeIsInformation,
       "kept the disk", "info"},
      {"a clean run clears the row's error", succeeded("done\n"), noticeIsFailure, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeds the same row each round, so the clean run has something to clear and nothing carries
    // over from the case before.
    ActionsTestPeer::SetError(app(), "an earlier failure", "team/w1");
    ActionsTestPeer::MarkBusy(app(), "team/w1", true);
    ActionsTestPeer::FinishBox(app(), "team/w1", c.result, c.notice);
    const actionSlot s = ActionsTestPeer::Slot(app());
    EXPECT_EQ(s.message, c.wantMessage);
    EXPECT_EQ(s.cls, c.wantClass);
    EXPECT_EQ(s.row, c.wantMessage.empty() ? "" : "team/w1");
    // The clock stands still in this test, so the stamp can be compared exactly; a cleared slot
    // goes back to the zero time.
    EXPECT_EQ(s.at, c.wantMessage.empty() ? Clock::time_point{} : Clock::time_point(now_.load()));
    const State st = ActionsTestPeer::CopyState(app());
    ASSERT_TRUE(st.Busy.has_value());
    EXPECT_FALSE(st.Busy->contains("team/w1"));
  }
}

TEST_F(ActionErrorTest, CleanOutcomeLeavesAnotherRowsError) {
  ActionsTestPeer::SetError(app(), "b broke", "team/b");
  ActionsTestPeer::FinishBox(app(), "team/a", succeeded(""), noticeIsFailure);
  EXPECT_EQ(ActionsTestPeer::Slot(app()).message, "b broke");
  ActionsTestPeer::FinishBox(app(), "team/b", succeeded(""), noticeIsFailure);
  EXPECT_EQ(ActionsTestPeer::Slot(app()).message, "");
}

// 1000 characters come back as 400 plus the ellipsis, so the mark is added on top of the bound and
// not counted in it.
TEST_F(ActionErrorTest, LongReasonsAreBounded) {
  ActionsTestPeer::FinishBox(app(), "team/a", failed(std::string(1000, 'x')), noticeIsFailure);
  EXPECT_EQ(ActionsTestPeer::Slot(app()).message, std::string(400, 'x') + "…");
}

TEST_F(ActionErrorTest, RowFlagsFollowTheMarks) {
  ActionsTestPeer::Edit(app(), [](State& s) {
    s.Workstations.push_back(Workstation{.Namespace = "team", .Name = "a"});
    s.Workstations.push_back(Workstation{.Namespace = "team", .Name = "b"});
    s.LocalRuntime = Workstation{.Namespace = "local", .Name = "local-runtime", .IsRuntime = true};
    // The local runtime can be busy under two keys: "localRuntime" for its own verb and
    // "local/local-runtime" for a box action. Its row must show busy while either one is held.
    s.Busy = std::map<std::string, bool>{{"localRuntime", true}};
  });
  ActionsTestPeer::MarkBusy(app(), "team/a", true);
  ActionsTestPeer::MarkBusy(app(), "local/local-runtime", true);
  State st = ActionsTestPeer::CopyState(app());
  EXPECT_TRUE(st.Workstations[0].Busy);
  EXPECT_FALSE(st.Workstations[1].Busy);
  EXPECT_TRUE(st.LocalRuntime->Busy);

  ActionsTestPeer::FinishBox(app(), "team/a", succeeded(""), noticeIsFailure);
  ActionsTestPeer::FinishBox(app(), "local/local-runtime", succeeded(""), noticeIsFailure);
  st = ActionsTestPeer::CopyState(app());
  EXPECT_FALSE(st.Workstations[0].Busy);
  // Its own runtime verb still runs.
  EXPECT_TRUE(st.LocalRuntime->Busy);
  // Comparing the whole map shows that finished marks are erased, not left behind with the value
  // false.
  EXPECT_EQ(*st.Busy, (std::map<std::string, bool>{{"localRuntime", true}}));
}

// The ssh alias sentence needs both exit code 3 and includeOff; with only one of them the tool's
// own reason shows. On success, a notice in Stderr is an error, the first non-blank output line is
// information, and silence clears the row's message.
TEST_F(ActionErrorTest, EditorOutcome) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier;  // an error of another row showing before
    qm::Result result;
    bool includeOff;
    std::string wantMessage;
    std::string wantClass;
  };
  const std::string aliasSentence =
      "VS Code can't reach w1: ssh can't find it by name. Turn on \"Reach workstations with "
      "standard ssh\" in Settings, then open it again.";
  // In "  \r\nOpened w1\r\nsecond\n" the blank first line is skipped and the carriage return
  // dropped, leaving "Opened w1". When team/b has an error showing, the same kind of information
  // must not replace it.
  const std::vector<Case> cases = {
      {"alias unresolved, include off", std::nullopt, failed("ssh: no such host", 3), true,
       aliasSentence, "error"},
      {"alias unresolved, include installed", std::nullopt, failed("ssh: no such host", 3), false,
       "ssh: no such host", "error"},
      {"another failure", std::nullopt, failed("no editor", 1), true, "no editor", "error"},
      {"a notice on success is an error", std::nullopt, succeeded("", "editor is old\n"), false,
       "editor is old", "error"},
      {"first output line as information", std::nullopt, succeeded("  \r\nOpened w1\r\nsecond\n"),
       false, "Opened w1", "info"},
      {"another row's error stands", "b broke", succeeded("Opened w1\n"), false, "b broke",
       "error"},
      {"nothing said clears the row", std::nullopt, succeeded(""), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.earlier) {
      ActionsTestPeer::SetError(app(), *c.earlier, "team/b");
    } else {
      // An old error of the row itself lets the last case prove that a silent success clears it.
      ActionsTestPeer::SetError(app(), "earlier", "team/w1");
    }
    // Beginning also succeeds in later rounds only because the previous FinishEditor released the
    // "editor:team/w1" mark.
    ASSERT_TRUE(ActionsTestPeer::BeginEditor(app(), "team", "w1"));
    // A second open while the first runs is not begun.
    EXPECT_FALSE(ActionsTestPeer::BeginEditor(app(), "team", "w1"));
    ActionsTestPeer::FinishEditor(app(), "team", "w1", c.result, c.includeOff);
    const actionSlot s = ActionsTestPeer::Slot(app());
    EXPECT_EQ(s.message, c.wantMessage);
    EXPECT_EQ(s.cls, c.wantClass);
    EXPECT_FALSE(ActionsTestPeer::CopyState(app()).Busy->contains("editor:team/w1"));
  }
}

// finishAction works with the empty row. A titled failure takes the single slot even from team/w1,
// joined as title, ": " and reason; every other outcome goes to the clearing branch, which touches
// a message only if it has no row.
TEST_F(ActionErrorTest, FinishActionOwnsOnlyTheRowlessMessage) {
  struct Case {
    const char* name;
    std::string earlierRow;
    qm::Result result;
    std::string title;
    std::string wantMessage;
  };
  const std::vector<Case> cases = {
      {"failure with a title", "team/w1", failed("no network"), "Couldn't repair Docker",
       "Couldn't repair Docker: no network"},
      {"failure without a title sets nothing", "team/w1", failed("no network"), "", "earlier"},
      {"success keeps a row's message", "team/w1", succeeded(""), "Couldn't x", "earlier"},
      {"success clears a rowless message", "", succeeded(""), "Couldn't x", ""},
      {"empty title still clears a rowless message", "", failed("no"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionsTestPeer::SetError(app(), "earlier", c.earlierRow);
    app().finishAction(c.result, c.title);
    const actionSlot s = ActionsTestPeer::Slot(app());
    EXPECT_EQ(s.message, c.wantMessage);
    // A surviving "earlier" keeps the row it was seeded with; a new or cleared message must belong
    // to none.
    if (c.wantMessage != "earlier") {
      EXPECT_EQ(s.row, "");
    }
  }
}

// Each case but the first trips one guard of the retirement. The first two pin the dwell from both
// sides: at 4999ms the notice stays, at 5s it goes, because the comparison is a strict less-than.
TEST_F(ActionErrorTest, GoneRowNoticeRetires) {
  struct Case {
    const char* name;
    bool notice;  // else an error
    std::string row;
    Clock::duration age;
    bool originUnread;
    bool rowListed;
    bool wantKept;
  };
  const std::vector<Case> cases = {
      {"old notice of a gone row", true, "team/w1", 5s, false, false, false},
      {"young notice", true, "team/w1", 4999ms, false, false, true},
      {"a control plane went unread", true, "team/w1", 1min, true, false, true},
      {"the row is still listed", true, "team/w1", 1min, false, true, true},
      {"the terminal records' notice", true, "terminal:records", 1min, false, false, true},
      {"a rowless notice", true, "", 1min, false, false, true},
      {"an error never retires", false, "team/w1", 1h, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.notice) {
      ActionsTestPeer::SetNotice(app(), "said something", c.row);
    } else {
      ActionsTestPeer::SetError(app(), "said something", c.row);
    }
    // The notice was stamped when it was set above, so moving the clock afterwards gives it
    // exactly this age. Time adds up over the cases, but each one stamps its own message anew.
    Advance(c.age);
    // An unrelated row is listed in every case, so a notice goes because its own row is missing
    // and not because the list is empty.
    std::vector<qm::Workstation> ws = {model("team", "other")};
    if (c.rowListed) ws.push_back(model("team", "w1"));
    ActionsTestPeer::Retire(app(), ws, c.originUnread);
    EXPECT_EQ(ActionsTestPeer::Slot(app()).message, c.wantKept ? "said something" : "");
  }
}

// The same rule reached through a whole refreshFleet. Both reads succeed and list only team/kept;
// the warning about an origin in Stderr is the sole difference, and it is enough to keep the
// notice, since the unread control plane may still hold team/gone.
TEST_F(ActionErrorTest, AppliedFleetReadRetiresTheGoneRowsNotice) {
  struct Case {
    const char* name;
    std::string stderrOfRead;  // of a successful list read
    bool wantKept;
  };
  const std::vector<Case> cases = {
      {"every control plane read", "", false},
      {"a control plane unread", "warning: origin \"prod\": unreachable\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FleetTestPeer::SetReaders(app(), [&](fleetReaders& r) {
      r.listWorkstations = [&](const base::Context&, std::string_view, const termtree::Subjects&) {
        qm::Result res;
        res.Stderr = c.stderrOfRead;
        return std::pair{std::vector<qm::Workstation>{model("team", "kept")}, res};
      };
    });
    ActionsTestPeer::SetNotice(app(), "deleted", "team/gone");
    // Exactly the dwell is already old enough, so the refresh that follows may retire the notice.
    Advance(actionNoticeDwell);
    app().refreshFleet();
    EXPECT_EQ(ActionsTestPeer::Slot(app()).message, c.wantKept ? "deleted" : "");
  }
}

}  // namespace
}  // namespace qm::bridge
