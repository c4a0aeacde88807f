// Tree reads applied to the page state: generations, the missing route,
// the local listing, shared sessions and the tree's page-state keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/bridge/terminal_tree_test_util.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using P = TerminalTreeTestPeer;
namespace tu = terminaltree::testutil;

// The local argument lands in LocalSessions, which localTerminalsWanted returns directly for a
// read that got a tree and which applyTreeLocked copies into the state.
api::TerminalTree TreeOf(std::vector<api::TerminalTreeRow> rows, bool local = false) {
  return api::TerminalTree{.Rows = std::move(rows), .LocalSessions = local};
}

// Keeps the order of the rows, so a comparison with the result checks their order as well as their
// names.
std::vector<std::string> Names(const std::vector<TerminalSession>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

// Shared puts the row into sharedReadPlanLocked's plan, and the origin is what
// applySharedTerminalsLocked compares with the tree's Unread entries.
TerminalSession SharedRow(const std::string& name, const std::string& origin) {
  TerminalSession s = tu::Listed("team", name);
  s.Shared = true;
  s.Origin = origin;
  return s;
}

// The tree's counterpart of SharedRow: the same namespace and name, so the key read for this row
// matches the session row stored from an earlier read.
api::TerminalTreeRow SharedTreeRow(const std::string& name, const std::string& origin) {
  api::TerminalTreeRow r = tu::SessionRow("team", name, 0);
  r.Shared = true;
  r.Origin = origin;
  return r;
}

// Runs each test on an App with the Terminals route on, the write gate open and a clock that moves
// only through Advance. A test can therefore place a read exactly at an age limit without
// sleeping.
class TerminalTreeReadsTest : public ::testing::Test {
 protected:
  TerminalTreeReadsTest()
      : t_([this](Host& h) {
          h.TerminalsEnabled = true;
          h.Now = [this] { return Clock::time_point(Clock::duration(clock_.load())); };
        }) {
    P::Open(*t_.app, /*gate=*/true);
  }
  // Closes the App while the clock and the host are still alive, since members are destroyed only
  // after this body has run.
  ~TerminalTreeReadsTest() override { t_.app->Close(); }
  void Advance(std::chrono::nanoseconds d) {
    clock_ += std::chrono::duration_cast<Clock::duration>(d).count();
  }

  // Declared before t_ because the host's Now callback reads it: it is initialised before the App
  // is built and destroyed after it. It is atomic, so Now may be called from another thread while
  // a test advances it.
  std::atomic<Clock::rep> clock_{
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 50)).count()};
  TestApp t_;
};

// applyTreeLocked compares with >=, so a generation equal to the applied one still replaces the
// answer and only a smaller one is dropped. The steps share one App, and each depends on the
// generation left by the step before: after 6, the 5 is dropped and appliedGen stays 6.
TEST_F(TerminalTreeReadsTest, AnswersApplyInGenerationOrder) {
  struct Step {
    std::uint64_t gen;
    std::string label;  // the single row's label in the answer
    std::string want;   // the label in use afterwards
  };
  const std::vector<Step> steps = {
      {6, "six", "six"},
      // Older than the applied one: dropped.
      {5, "five", "six"},
      // The same generation again is applied.
      {6, "six again", "six again"},
      {7, "seven", "seven"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.gen);
    api::TerminalTreeRow row = tu::SessionRow("team", "a", 0);
    row.Label = s.label;
    P::ApplyTree(*t_.app, TreeRead("terminals", s.gen, TreeOf({row})));
    // A copy taken under the lock; answer() points into this copy, so it stays valid for the rest
    // of the step whatever the App does.
    const auto tree = P::Tree(*t_.app);
    ASSERT_NE(tree.answer(), nullptr);
    EXPECT_EQ(tree.answer()->Rows.at(0).Label, s.want);
  }
}

TEST_F(TerminalTreeReadsTest, MissingRouteLastsUntilATreeIsApplied) {
  const apiread::RouteError noRoute(apiread::ErrNoRoute);
  P::ApplyTree(*t_.app, TreeRead("terminals", 1, TreeOf({tu::SessionRow("team", "a", 0)}, true)));
  // The failed read still advances appliedGen to 2, which is what makes generation 1 count as old
  // in the loop below. The answer of generation 1 stays in the map, but answer() hides it while
  // missing is set.
  P::ApplyTree(*t_.app, TreeRead("terminals", 2, std::nullopt, noRoute));
  {
    const auto tree = P::Tree(*t_.app);
    EXPECT_TRUE(tree.missing);
    EXPECT_EQ(tree.answer(), nullptr);
    EXPECT_EQ(P::TerminalsError(*t_.app), kTreeMissing);
    const State s = AppTestPeer::CopyUnderLock(*t_.app);
    EXPECT_TRUE(s.TerminalTree.empty());
  }
  // Reads that leave the tree out (an older generation, or none read) keep
  // naming the missing route, whatever their lists set before.
  for (fleetRead other : {TreeRead("terminals", 1, std::nullopt), fleetRead{}}) {
    // Stands for an error set by the lists of the same read. Applying must overwrite it even when
    // the tree part is skipped, because the check of missing runs after, and outside, the
    // generation test.
    AppTestPeer::Edit(*t_.app, [](State& s) { s.TerminalsError = "get: 404 page not found"; });
    P::ApplyTree(*t_.app, other);
    EXPECT_EQ(P::TerminalsError(*t_.app), kTreeMissing);
  }
  // While missing, this computer's sessions are not in use.
  fleetRead none;
  // localSessions is still true from generation 1, as a failed read leaves it alone, so this
  // answer shows that the stored flag alone does not decide.
  EXPECT_FALSE(P::LocalWanted(*t_.app, none));
  // Cleared by hand because an applied tree resets missing but leaves TerminalsError as it finds
  // it.
  AppTestPeer::Edit(*t_.app, [](State& s) { s.TerminalsError.clear(); });
  P::ApplyTree(*t_.app, TreeRead("terminals", 3, TreeOf({tu::SessionRow("team", "b", 0)}, true)));
  EXPECT_FALSE(P::Tree(*t_.app).missing);
  EXPECT_EQ(P::TerminalsError(*t_.app), "");
  EXPECT_TRUE(P::LocalWanted(*t_.app, none));
}

TEST_F(TerminalTreeReadsTest, WhetherTheLocalListingIsRead) {
  const apiread::RouteError noRoute(apiread::ErrNoRoute);
  // A 503 is a failure but not a missing route, so localTerminalsWanted falls through to the state
  // instead of returning false.
  const apiread::RouteError refused(apiread::Refusal{.Status = 503, .Message = "busy"});
  struct Case {
    const char* name;
    fleetRead read;
    bool inUse;  // the applied answer said localSessions
    bool want;
  };
  const std::vector<Case> cases = {
      {"tree met a missing route", TreeRead("terminals", 9, std::nullopt, noRoute), true, false},
      {"tree says local sessions", TreeRead("terminals", 9, TreeOf({}, true)), false, true},
      {"tree says none", TreeRead("terminals", 9, TreeOf({}, false)), true, false},
      {"tree refused: the state decides", TreeRead("terminals", 9, std::nullopt, refused), true,
       true},
      {"no tree read: the state decides", fleetRead{}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first three cases the state is set to the opposite of the wanted result, so they fail
    // if the state is consulted instead of the read. In the last two the state must decide, and
    // the two values agree.
    P::Edit(*t_.app, [&](auto& t) {
      t.localSessions = c.inUse;
      t.missing = false;
    });
    EXPECT_EQ(P::LocalWanted(*t_.app, c.read), c.want);
  }
}

TEST_F(TerminalTreeReadsTest, TreeIsReadWhenOnScreenOrWhileActionsNeedIt) {
  auto w = P::Wanted(*t_.app);
  EXPECT_FALSE(w.want);
  EXPECT_EQ(w.section, "terminals");
  // Only the difference between two plans is checked, so the test does not depend on how many
  // plans were made before it.
  const std::uint64_t first = w.gen;
  P::Edit(*t_.app, [](auto& t) { t.onScreen = true; });
  w = P::Wanted(*t_.app);
  EXPECT_TRUE(w.want);
  // Every plan takes the next generation, wanted or not.
  EXPECT_EQ(w.gen, first + 1);
}

TEST_F(TerminalTreeReadsTest, TerminalHalfAppliesTreeLocalAndWorkstationRows) {
  struct Case {
    const char* name;
    bool localOK;
    std::vector<std::string> want;
    std::string error;
  };
  // The order matters: the second case supplies no local rows, so its "here" can only be the row
  // stored by the first.
  const std::vector<Case> cases = {
      {"every list answered", true, {"a", "here"}, ""},
      // A failing local listing keeps the last local rows and shows why.
      {"local listing failed", false, {"a", "here"}, "the local daemon is busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // applyLocalTerminalsLocked fills TerminalsError only when it is empty, so a reason left from
    // an earlier case would hide the one expected here.
    AppTestPeer::Edit(*t_.app, [](State& s) { s.TerminalsError.clear(); });
    // Taking the generation from a new plan keeps each case's tree at least as new as the last
    // applied one; a fixed number could be dropped as old.
    fleetRead read =
        TreeRead("terminals", P::Wanted(*t_.app).gen,
                 TreeOf({tu::SessionRow("team", "a", 0), tu::LocalSessionRow("here", 0)}, true));
    read.terminalsRead = true;
    read.terminals = {tu::Listed("team", "a")};
    read.terminalRes = qm::Result{};
    read.localRead = true;
    read.locals = {tu::Listed("local", "here", {tu::PaneOf("1")}, true)};
    if (!c.localOK) {
      read.locals.clear();
      read.localRes.ExitCode = 1;
      read.localRes.Stderr = "the local daemon is busy";
    }
    read.terminalCtx = RouteFlagsTestPeer::TerminalAdmission(*t_.app);
    EXPECT_TRUE(P::ApplyTerminalHalf(*t_.app, read));
    EXPECT_EQ(Names(TerminalPanesTestPeer::Rows(*t_.app)), c.want);
    if (!c.error.empty()) {
      EXPECT_THAT(P::TerminalsError(*t_.app), ::testing::HasSubstr(c.error));
    }
    const State s = AppTestPeer::CopyUnderLock(*t_.app);
    // The tree itself was read in both cases, so its two rows are present even when the local
    // listing failed.
    EXPECT_EQ(s.TerminalTree.size(), 2u);
  }
}

TEST_F(TerminalTreeReadsTest, SharedSessionsReadAgainAfterThirtySeconds) {
  std::atomic<int> reads{0};
  P::SetReaders(*t_.app, [&](fleetReaders& r) {
    r.readSharedTerminal = [&](const base::Context&, std::chrono::nanoseconds,
                               std::string_view origin, std::string_view ns,
                               std::string_view name) {
      ++reads;
      qm::SharedTerminalRead out;
      out.row = SharedRow(std::string(name), std::string(origin));
      out.row.Namespace = std::string(ns);
      return out;
    };
  });
  const api::TerminalTree tree = TreeOf({SharedTreeRow("s", "hub")});
  const auto readOnce = [&] {
    // The order is needed: applySharedTerminalsLocked ignores a read whose generation differs from
    // appliedGen, so the tree must be applied before its shared sessions are read.
    fleetRead read = TreeRead("terminals", P::Wanted(*t_.app).gen, tree);
    P::ApplyTree(*t_.app, read);
    P::ReadSharedAfter(*t_.app, read);
  };
  readOnce();
  ASSERT_EQ(reads.load(), 1);
  EXPECT_THAT(Names(TerminalPanesTestPeer::Rows(*t_.app)), ElementsAre("s"));

  struct Step {
    std::chrono::seconds advance;
    int reads;
  };
  // At 29s the row is younger than sharedFreshFor, so it is kept without a read and keeps its old
  // read time. One second later its age is 30s, which meets the >= test, and the count goes to 2.
  // Had the skipped read renewed the time, the age would be 1s and the count would stay at 1.
  for (const Step& s : {Step{29s, 1}, Step{1s, 2}}) {
    Advance(s.advance);
    readOnce();
    EXPECT_EQ(reads.load(), s.reads) << s.advance.count();
  }
  // The session of the shown pane is always read.
  auto relay = TerminalPanesTestPeer::Claim(*t_.app, TerminalKey{"team", "s"}, "1", false);
  // The clock has not moved since the second read, so the row is still fresh and only the claimed
  // pane can cause the third.
  ASSERT_TRUE(relay);
  readOnce();
  EXPECT_EQ(reads.load(), 3);
}

TEST_F(TerminalTreeReadsTest, SharedRowsOfUnreadOriginsSurvive) {
  P::SetReaders(*t_.app, [](fleetReaders& r) {
    r.readSharedTerminal = [](const base::Context&, std::chrono::nanoseconds, std::string_view,
                              std::string_view,
                              std::string_view) { return qm::SharedTerminalRead{.refused = true}; };
  });
  // Both rows are absent from the tree read below. "kept" survives because its origin is listed in
  // Unread; "plain" has no origin to match and is dropped.
  TerminalPanesTestPeer::List(*t_.app, {SharedRow("kept", "hub"), SharedRow("plain", "")});
  api::TerminalTree tree = TreeOf({tu::SessionRow("team", "mine", 0)});
  tree.Unread = {{.Origin = "hub", .Message = "hub did not answer"}};
  fleetRead read = TreeRead("terminals", P::Wanted(*t_.app).gen, tree);
  P::ApplyTree(*t_.app, read);
  P::ReadSharedAfter(*t_.app, read);
  // "mine" does not appear: this path carries over or reads session rows and never makes them from
  // the tree's own rows.
  EXPECT_THAT(Names(TerminalPanesTestPeer::Rows(*t_.app)), ElementsAre("kept"));
}

TEST_F(TerminalTreeReadsTest, ClosedGateDrawsEveryRowBusyAndNamesTheVersion) {
  struct Case {
    const char* name;
    bool gate;
    bool skewed;
    std::string error;  // already in terminalsError
    bool busy;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"open gate", true, true, "", false, ""},
      {"closed, same version", false, false, "", true, ""},
      {"closed, other version", false, true, "", true, std::string(kTreeVersionSkew)},
      {"closed, other version, a reason already shown", false, true, "hub did not answer", true,
       "hub did not answer"},
  };
  // Applied once for all cases; after this only the gate, the version flag and the error change,
  // so the busy marks follow the gate and not a new read.
  P::ApplyTree(
      *t_.app,
      TreeRead("terminals", 1,
               TreeOf({tu::WorkstationTreeRow("team", "ws1"), tu::SessionRow("team", "a", 1)})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P::Open(*t_.app, c.gate, c.skewed);
    AppTestPeer::Edit(*t_.app, [&](State& s) { s.TerminalsError = c.error; });
    const State s = AppTestPeer::CopyUnderLock(*t_.app);
    ASSERT_EQ(s.TerminalTree.size(), 2u);
    for (const RawJSON& row : s.TerminalTree) {
      // An absent "busy" key reads as false, so the open gate passes whether the mark is left out
      // or written as false.
      EXPECT_EQ(nlohmann::json::parse(row.Text).value("busy", false), c.busy);
    }
    EXPECT_EQ(s.TerminalsError, c.want);
    EXPECT_EQ(s.TerminalSection, "terminals");
  }
}

TEST_F(TerminalTreeReadsTest, LoadedWaitsForTheSectionShown) {
  struct Case {
    const char* name;
    bool onScreen;
    bool answered;
    bool missing;
    std::string error;
    bool want;
  };
  const std::vector<Case> cases = {
      {"off screen", false, false, false, "", true},
      {"on screen, no answer yet", true, false, false, "", false},
      {"on screen, answered", true, true, false, "", true},
      {"on screen, missing route", true, false, true, "", true},
      {"on screen, a reason shown", true, false, false, "hub did not answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P::Edit(*t_.app, [&](auto& t) {
      t.answers.clear();
      // An answer without rows still counts as an answer, since answer() looks for the section's
      // entry and not for its contents.
      if (c.answered) t.answers["terminals"] = TreeOf({});
      t.onScreen = c.onScreen;
      t.missing = c.missing;
    });
    AppTestPeer::Edit(*t_.app, [&](State& s) {
      // The stored flag is true in every case, so a false in the copy comes from the state of the
      // tree.
      s.TerminalsLoaded = true;
      s.TerminalsError = c.error;
    });
    EXPECT_EQ(AppTestPeer::CopyUnderLock(*t_.app).TerminalsLoaded, c.want);
  }
}

// The rows are written into the pushed document after the App lock is let
// go; the page gets the same rows, marks included, as a copy written whole
// under the lock.
TEST_F(TerminalTreeReadsTest, PushedTreeRowsMatchTheCopyUnderTheLock) {
  P::ApplyTree(*t_.app,
               TreeRead("terminals", 1,
                        TreeOf({tu::WorkstationTreeRow("team", "ws1"),
                                tu::SessionRow("team", "a", 1), tu::SessionRow("team", "b", 1)})));
  for (bool gate : {true, false}) {
    SCOPED_TRACE(gate);
    P::Open(*t_.app, gate);
    t_.app->push();
    std::string pushed;
    for (const std::string& script : t_.host.Scripts()) {
      // No break here: the host's scripts may include earlier pushes, and the last match is the
      // one wanted for this gate.
      if (script.starts_with("window.__qmPush(")) pushed = script;
    }
    ASSERT_FALSE(pushed.empty());
    // Cuts the 16-character call prefix and the closing parenthesis. For "window.__qmPush({})", 19
    // characters long, 19 - 16 - 1 leaves the 2 characters "{}".
    const auto doc = nlohmann::json::parse(
        pushed.substr(std::string_view("window.__qmPush(").size(),
                      pushed.size() - std::string_view("window.__qmPush(").size() - 1));
    const State s = AppTestPeer::CopyUnderLock(*t_.app);
    ASSERT_EQ(s.TerminalTree.size(), 3u);
    ASSERT_EQ(doc.at("terminalTree").size(), 3u);
    for (std::size_t i = 0; i < s.TerminalTree.size(); ++i) {
      // Both sides are compared as parsed JSON, so spacing and key order may differ between the
      // two ways of writing a row.
      EXPECT_EQ(doc.at("terminalTree").at(i), nlohmann::json::parse(s.TerminalTree[i].Text));
      EXPECT_EQ(doc.at("terminalTree").at(i).value("busy", false), !gate);
    }
  }
}

}  // namespace
}  // namespace qm::bridge
