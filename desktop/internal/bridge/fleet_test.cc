// The fleet's reads and their application to the page state, on an App
// whose readers are replaced by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "desktop/internal/bridge/fleetwatch/objects_test_util.h"
#include "testing/fake_clock.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Drives fleet reads and the folding of workstation lists into the page state, on an App with a
// fake clock. Some tests hand a list straight to applyFleetLocked; others replace readers and run
// a refresh or a tick, or walk a read through its steps: BeginRead for the generation, BeginKind
// for the load, then ApplyRead with the answer. State is read and changed under the App's lock
// through the test peer, and pushes are counted from the scripts the host recorded. Time moves
// only when a test advances the clock, so idle and pending words can be checked exactly.
qm::Workstation model(std::string name, std::string ns = "team") {
  qm::Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  return w;
}

// Through the API by default, which makes applyFleetLocked run the list through withPlacements.
// Pass false when a model's own Placement has to survive.
qm::Result ok(bool viaAPI = true) {
  qm::Result r;
  r.ViaAPI = viaAPI;
  return r;
}

// The exit code makes the result not OK, and the text in Stderr is what ends up in the page's
// error banner.
qm::Result failed(std::string reason) {
  qm::Result r;
  r.ExitCode = 1;
  r.Stderr = std::move(reason);
  return r;
}

// A list answer of workstations in the namespace "team".
qm::Result listOf(const std::vector<std::string>& names) {
  std::vector<api::Object> objects;
  for (const std::string& name : names) {
    objects.push_back(
        fleetwatch::testobj::Obj({.ns = "team", .name = name, .uid = "uid-" + name, .rv = "1"}));
  }
  qm::Result r = ok();
  // The objects travel as JSON in Output, so a test gets its models back through qm::ParseFleet,
  // along the same path as a real answer.
  r.Output = base::EncodeJSON(objects);
  return r;
}

class FleetTest : public ::testing::Test {
 protected:
  FleetTest() : t_([this](Host& h) { h.Now = clock_.NowFunc(); }) {}

  App& app() { return *t_.app; }

  // "namespace/name" of each row the page shows.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    FleetTestPeer::Locked(app(), [&](App& a) {
      for (const Workstation& w : FleetTestPeer::StateOf(a).Workstations) {
        out.push_back(w.Namespace + "/" + w.Name);
      }
    });
    return out;
  }
  // Copies the state under the lock so that the checks can run after it is released.
  State StateCopy() {
    State s;
    FleetTestPeer::Locked(app(), [&](App& a) { s = FleetTestPeer::StateOf(a); });
    return s;
  }
  // Goes straight to applyFleetLocked, past the generation and load checks that ApplyRead is
  // tested for.
  void Apply(std::vector<qm::Workstation> ws, const qm::Result& r) {
    FleetTestPeer::Locked(app(), [&](App& a) { a.applyFleetLocked(std::move(ws), r); });
  }
  // Counts from the start of the App's life, so a test that pushes more than once compares with an
  // earlier count.
  std::size_t Pushes() {
    std::size_t n = 0;
    for (const std::string& s : t_.host.Scripts()) n += s.starts_with("window.__qmPush(");
    return n;
  }

  // Declared before t_ because the function given to t_ reads it: members are built in this order
  // and destroyed in reverse, so the clock also outlives the App.
  qmtest::FakeClock clock_;
  TestApp t_;
};

// Two overlapping reads must end with the newer one's rows whichever answer lands first. Without
// the live loop, an older answer that arrives first still applies and is then replaced: team/a,
// then team/b. With it, starting B's load already takes the rows away from A, so A is refused in
// both orders.
TEST_F(FleetTest, ReadsApplyOnlyWhileNewest) {
  struct Case {
    const char* name;
    bool live;          // the fleet loop runs, so reads take load tickets
    bool newerFirst;    // B's answer (the newer read) arrives before A's
    bool wantAApplied;  // what applyFleetRead answers for A
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"in order", false, false, true, {"team/b"}},
      {"newer first: the older half is dropped", false, true, false, {"team/b"}},
      {"live, in order: the newer load took over the rows", true, false, false, {"team/b"}},
      {"live, newer first", true, true, false, {"team/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own App, since generations, loads and rows would otherwise carry over
    // from the case before.
    TestApp t([this](Host& h) { h.Now = clock_.NowFunc(); });
    if (c.live) FleetTestPeer::Activate(*t.app);
    fleetRead a, b;
    // Both reads begin before either is answered, which makes A the older one in each case; only
    // the order of the ApplyRead calls below varies.
    const std::uint64_t genA = FleetTestPeer::BeginRead(*t.app);
    FleetTestPeer::BeginKind(*t.app, a, fleetwatch::Workstations);
    const std::uint64_t genB = FleetTestPeer::BeginRead(*t.app);
    FleetTestPeer::BeginKind(*t.app, b, fleetwatch::Workstations);
    a.res = listOf({"a"});
    a.ws = qm::ParseFleet(a.res, "", {});
    b.res = listOf({"b"});
    b.ws = qm::ParseFleet(b.res, "", {});
    bool appliedA = false;
    if (c.newerFirst) {
      EXPECT_TRUE(FleetTestPeer::ApplyRead(*t.app, genB, b));
      appliedA = FleetTestPeer::ApplyRead(*t.app, genA, a);
    } else {
      appliedA = FleetTestPeer::ApplyRead(*t.app, genA, a);
      EXPECT_TRUE(FleetTestPeer::ApplyRead(*t.app, genB, b));
    }
    EXPECT_EQ(appliedA, c.wantAApplied);
    std::vector<std::string> rows;
    FleetTestPeer::Locked(*t.app, [&](App& x) {
      for (const Workstation& w : FleetTestPeer::StateOf(x).Workstations) {
        rows.push_back(w.Namespace + "/" + w.Name);
      }
      // Every ticket was finished or given back: nothing is loading.
      EXPECT_FALSE(FleetTestPeer::Live(x).of(fleetwatch::Workstations).Loading());
    });
    EXPECT_EQ(rows, c.want);
  }
}

// The answer names only "listed", while "late" is known from an event accepted between BeginKind
// and ApplyRead. If the list simply replaced the rows, "late" would be lost although the watch had
// already reported it.
TEST_F(FleetTest, WatchEventsDuringAListAreMergedIntoIt) {
  FleetTestPeer::Activate(app());
  fleetRead read;
  const std::uint64_t gen = FleetTestPeer::BeginRead(app());
  FleetTestPeer::BeginKind(app(), read, fleetwatch::Workstations);
  // While the list is in flight a workstation is added.
  FleetTestPeer::Accept(app(), fleetwatch::Workstations,
                        fleetwatch::testobj::Ev(
                            "ADDED", fleetwatch::testobj::Obj(
                                         {.ns = "team", .name = "late", .uid = "u2", .rv = "2"})));
  read.res = ok();
  read.res.Output = base::EncodeJSON(std::vector<api::Object>{
      fleetwatch::testobj::Obj({.ns = "team", .name = "listed", .uid = "u1", .rv = "1"})});
  read.ws = qm::ParseFleet(read.res, "", {});
  ASSERT_TRUE(FleetTestPeer::ApplyRead(app(), gen, read));
  EXPECT_THAT(Rows(), ElementsAre("team/late", "team/listed"));
}

TEST_F(FleetTest, ManagedSignInHoldsEveryRead) {
  int reads = 0;
  FleetTestPeer::SetReaders(app(), [&](fleetReaders& r) {
    r.listWorkstations = [&](const base::Context&, std::string_view, const termtree::Subjects&) {
      ++reads;
      return std::pair{std::vector<qm::Workstation>{model("a")}, ok()};
    };
  });
  // An engaged ManagedSignIn is enough to hold the reads; its content is left at the defaults.
  AppTestPeer::Edit(app(), [](State& s) { s.ManagedSignIn = qm::ManagedSignIn{}; });
  app().refreshFleet();
  EXPECT_EQ(reads, 0);
  // A read that already has its answer is refused as well, which covers one that was under way
  // when the sign-in began.
  fleetRead read;
  read.ws = {model("a")};
  read.res = ok();
  EXPECT_FALSE(FleetTestPeer::ApplyRead(app(), FleetTestPeer::BeginRead(app()), read));
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_EQ(Pushes(), 0u);

  // Ending the sign-in is all it takes: the next refresh reads once, applies the row and pushes
  // once.
  AppTestPeer::Edit(app(), [](State& s) { s.ManagedSignIn.reset(); });
  app().refreshFleet();
  EXPECT_EQ(reads, 1);
  EXPECT_THAT(Rows(), ElementsAre("team/a"));
  EXPECT_EQ(Pushes(), 1u);
}

TEST_F(FleetTest, ReadsCutOffByTheResetAreNotFailures) {
  FleetTestPeer::SetReaders(app(), [&](fleetReaders& r) {
    r.listWorkstations = [&](const base::Context& ctx, std::string_view,
                             const termtree::Subjects&) {
      // The reset cancels the read while it runs.
      FleetTestPeer::Locked(app(), [](App& a) { a.stopFleetWatchesLocked(); });
      EXPECT_TRUE(ctx.Done());
      return std::pair{std::vector<qm::Workstation>{}, failed("cancelled")};
    };
  });
  app().refreshFleet();
  const State s = StateCopy();
  // applyFleetLocked sets Loaded before it looks at the result, so a false here shows that the
  // cancelled answer never got that far, not merely that its error was hidden.
  EXPECT_FALSE(s.Loaded);
  EXPECT_EQ(s.Error, "");
}

TEST_F(FleetTest, FailedReadKeepsTheRows) {
  // With the two-byte character at the end this makes 401 bytes, one over the bound of 400.
  // Cutting at 400 would leave half a character, so the cut falls back to 399 and the ellipsis
  // follows it.
  const std::string cut(399, 'x');
  struct Case {
    const char* name;
    std::string reason;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", "daemon down", "daemon down"},
      {"exactly 400 bytes stays whole", std::string(400, 'y'), std::string(400, 'y')},
      {"401 bytes ending inside a character", cut + "\xC3\xA9", cut + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apply({model("a"), model("b")}, ok());
    // The empty list that comes with the failure must not replace the fleet: applyFleetLocked
    // returns before it stores the models or folds rows.
    Apply({}, failed(c.reason));
    const State s = StateCopy();
    EXPECT_THAT(Rows(), ElementsAre("team/a", "team/b"));
    EXPECT_TRUE(s.ErrorHard);
    EXPECT_EQ(s.ErrorTitle, "Couldn't reach the control plane");
    EXPECT_EQ(s.Error, c.want);
    EXPECT_TRUE(s.Loaded);
    // The next good read clears the banner.
    Apply({model("a")}, ok());
    const State after = StateCopy();
    EXPECT_FALSE(after.ErrorHard);
    EXPECT_EQ(after.Error, "");
    EXPECT_EQ(after.ErrorTitle, "");
  }
}

// The idle pass folds only the clock words again; what it shows must still
// be what a whole fold would show, and it pushes only when a word moved.
TEST_F(FleetTest, IdlePassMovesClockWordsAndPushesOnlyThen) {
  // The start is fixed from the clock at the time of the call, so the idle time grows by itself
  // once the clock advances.
  const auto idleFor = [&](std::string name, std::chrono::hours h) {
    qm::Workstation w = model(std::move(name));
    w.idleSince = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now() - h);
    return w;
  };
  // c's credential is pending: its agent key turns from waiting to stuck
  // with the clock alone.
  qm::Workstation pending = model("c");
  pending.credentialPending = true;
  Apply({idleFor("a", 1h), idleFor("b", 3h), pending}, ok());
  const auto idleWords = [&] {
    std::vector<std::string> out;
    for (const Workstation& w : StateCopy().Workstations) out.push_back(w.Idle);
    return out;
  };
  const auto agentKeys = [&] {
    std::vector<std::string> out;
    for (const Workstation& w : StateCopy().Workstations) out.push_back(w.AgentKey);
    return out;
  };
  ASSERT_THAT(idleWords(), ElementsAre("Idle 1h", "Idle 3h", ""));
  ASSERT_THAT(agentKeys(), ElementsAre("", "", "waiting"));
  // Gives a baseline, so that the counts below show only what the idle pass pushes.
  app().push();
  const std::size_t pushed = Pushes();

  FleetTestPeer::FoldFrames(app());
  EXPECT_EQ(Pushes(), pushed) << "no word moved";

  // One hour changes all three rows: 1h becomes 2h, 3h becomes 4h, and the pending credential goes
  // from waiting to stuck. They still share a single push.
  clock_.Advance(1h);
  FleetTestPeer::FoldFrames(app());
  EXPECT_THAT(idleWords(), ElementsAre("Idle 2h", "Idle 4h", ""));
  EXPECT_THAT(agentKeys(), ElementsAre("", "", "stuck"));
  EXPECT_EQ(Pushes(), pushed + 1);
  // The rows equal a whole fold of the same models at the same time.
  State folded = StateCopy();
  // No time passes between the two folds, so a difference could only come from the short fold
  // leaving out something the whole one does.
  FleetTestPeer::Regroup(app());
  EXPECT_EQ(StateCopy().Workstations, folded.Workstations);

  // Rows that no longer match the kept models (changed behind the fold)
  // are folded whole again rather than patched.
  FleetTestPeer::Locked(app(), [](App& a) { FleetTestPeer::StateOf(a).Workstations.pop_back(); });
  // Two rows now stand against three kept clocks. refoldClockWordsLocked sees the sizes differ and
  // calls regroupLocked, which builds the rows from the stored fleet and so brings back team/c.
  FleetTestPeer::FoldFrames(app());
  EXPECT_THAT(Rows(), ElementsAre("team/a", "team/b", "team/c"));
  EXPECT_THAT(idleWords(), ElementsAre("Idle 2h", "Idle 4h", ""));
}

// A runtime in the list wins over the legacy one: splitFleetRuntimeLocked asks the reference cache
// only when the list held none and the legacy mark is set. The mark alone shows nothing until the
// cache has an answer, so the label stays at Create.
TEST_F(FleetTest, LocalRuntimeIsSplitOff) {
  struct Case {
    const char* name;
    std::vector<qm::Workstation> fleet;
    bool legacy;        // the status read found an old-style runtime
    bool cachedLegacy;  // the reference cache holds it
    bool wantRuntime;
    std::string wantLabel;
  };
  const std::vector<Case> cases = {
      {"in the list",
       {model("a"), model("local-runtime", "local")},
       false,
       false,
       true,
       "Re-apply Local Container Workstation"},
      {"absent", {model("a")}, false, false, false, "Create Local Container Workstation"},
      {"legacy, from the reference cache",
       {model("a")},
       true,
       true,
       true,
       "Re-apply Local Container Workstation"},
      {"legacy, not read yet",
       {model("a")},
       true,
       false,
       false,
       "Create Local Container Workstation"},
      {"legacy mark but the list has it",
       {model("local-runtime", "local"), model("a")},
       true,
       false,
       true,
       "Re-apply Local Container Workstation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t([this](Host& h) { h.Now = clock_.NowFunc(); });
    FleetTestPeer::Locked(*t.app, [&](App& a) {
      fleetLiveState& live = FleetTestPeer::Live(a);
      live.legacyRuntime = c.legacy;
      if (c.cachedLegacy) {
        live.references.Update({}, {}, {}, {}, true, clock_.Now());
        // Two runtimes share a name and namespace and differ in Origin. Only the "self" one
        // carries the message checked below, so picking the other would fail the test.
        qm::Workstation other = model("local-runtime", "local");
        other.Origin = "acme";
        qm::Workstation self = model("local-runtime", "local");
        self.Origin = "self";
        self.Message = "legacy";
        live.references.Store(fleetwatch::runtimeReference(), {other, self}, true, clock_.Now());
      }
      a.applyFleetLocked(c.fleet, ok());
      const State& s = FleetTestPeer::StateOf(a);
      for (const Workstation& w : s.Workstations) EXPECT_FALSE(w.IsRuntime) << w.Name;
      // Inside a lambda a failed ASSERT leaves only the lambda. That is enough to keep the checks
      // below from reading an empty LocalRuntime, and the loop goes on to the next case.
      ASSERT_EQ(s.LocalRuntime.has_value(), c.wantRuntime);
      if (c.wantRuntime) {
        EXPECT_TRUE(s.LocalRuntime->IsRuntime);
      }
      if (c.cachedLegacy) {
        EXPECT_EQ(s.LocalRuntime->Message, "legacy");
      }
      EXPECT_EQ(s.RuntimeActionLabel, c.wantLabel);
    });
  }
}

// Each list brings a fresh model with no memory of when it began to wait; the first-seen time
// lives in pendingSeen_. At 3 minutes the key is still waiting, at 6 it is stuck. If every list
// restarted the clock, the last step would measure only 3 minutes and stay at waiting.
TEST_F(FleetTest, PendingCredentialKeepsItsFirstSeenTime) {
  qm::Workstation pending = model("a");
  pending.credentialPending = true;
  const auto agentKey = [&] {
    const State s = StateCopy();
    return s.Workstations.empty() ? std::string("<none>") : s.Workstations[0].AgentKey;
  };
  Apply({pending}, ok());
  EXPECT_EQ(agentKey(), "waiting");
  clock_.Advance(3min);
  Apply({pending}, ok());
  EXPECT_EQ(agentKey(), "waiting");
  clock_.Advance(3min);
  Apply({pending}, ok());
  EXPECT_EQ(agentKey(), "stuck");
  // No longer pending, then pending again: the clock starts anew.
  Apply({model("a")}, ok());
  // The list just before had no pending row, so notePendingLocked erased the entry for team/a and
  // this one starts from the present time.
  Apply({pending}, ok());
  EXPECT_EQ(agentKey(), "waiting");
}

TEST_F(FleetTest, FirstRunNeedsAnEmptyFleetEver) {
  // The sign-in state has to be known and signed out, or judgeFirstRunLocked keeps FirstRun false
  // whatever the fleet holds.
  FleetTestPeer::SetFirstRunSignInKnown(app(), true, false);
  Apply({}, ok());
  EXPECT_TRUE(StateCopy().FirstRun);
  Apply({model("a")}, ok());
  EXPECT_FALSE(StateCopy().FirstRun);
  // Empty again, yet not a first run: heldRow stays set once any list has held a row.
  Apply({}, ok());
  EXPECT_FALSE(StateCopy().FirstRun);
}

// A wake needs an earlier list and a changed pair of status class and label. The first list does
// turn no row into a row, but Loaded was still false before it; the second repeats the same
// status.
TEST_F(FleetTest, RuntimeStatusMoveWakesTheRuntimeCheck) {
  qm::Workstation runtime = model("local-runtime", "local");
  runtime.label = "Running";
  runtime.tint = "ok";
  Apply({runtime}, ok());
  EXPECT_EQ(FleetTestPeer::RuntimeWakes(app()), 0u) << "not at the first applied read";
  Apply({runtime}, ok());
  EXPECT_EQ(FleetTestPeer::RuntimeWakes(app()), 0u);
  runtime.label = "Stopped";
  runtime.tint = "off";
  Apply({runtime}, ok());
  EXPECT_EQ(FleetTestPeer::RuntimeWakes(app()), 1u);
  // A missing row has the empty status, which differs from that of the stopped runtime, so its
  // going away counts as a move.
  Apply({}, ok());
  EXPECT_EQ(FleetTestPeer::RuntimeWakes(app()), 2u) << "the row went away";
}

TEST_F(FleetTest, PlacementsOfAPIReadsComeFromTheNotes) {
  qm::Workstation noted = model("a");
  noted.Placement = "parser text";
  qm::Workstation bare = model("b");
  bare.Placement = "parser text";
  FleetTestPeer::Locked(app(), [](App& a) {
    // Only team/a has a note. Through the API, team/b therefore ends up blank instead of keeping
    // the text its model came with.
    FleetTestPeer::Placement(a).notes = {{placementKey{"", "team", "a"}, "rack 3"}};
  });
  struct Case {
    const char* name;
    bool viaAPI;
    std::vector<std::string> want;
  };
  for (const Case& c :
       std::vector<Case>{{"through the API", true, {"rack 3", ""}},
                         {"through the tool", false, {"parser text", "parser text"}}}) {
    SCOPED_TRACE(c.name);
    // The models are copied into each call, so placements filled in for the first case cannot leak
    // into the second.
    Apply({noted, bare}, ok(c.viaAPI));
    std::vector<std::string> got;
    for (const Workstation& w : StateCopy().Workstations) got.push_back(w.Placement);
    EXPECT_EQ(got, c.want);
  }
}

// The mark is set while the reference cache is empty, so the applied list alone shows no runtime.
// One that appears later must have come from the lookup that fleetTick starts.
TEST_F(FleetTest, ReferenceLookupOfTheLegacyRuntime) {
  struct Case {
    const char* name;
    bool resetDuringRead;  // a managed sign-in begins while the lookup runs
    bool wantRuntime;
  };
  const std::vector<Case> cases = {
      {"stored and shown", false, true},
      {"the epoch moved: nothing stored, no push", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t([this](Host& h) { h.Now = clock_.NowFunc(); });
    App& a = *t.app;
    std::vector<fleetwatch::Reference> asked;
    FleetTestPeer::SetReaders(a, [&](fleetReaders& r) {
      r.listWorkstations = [](const base::Context&, std::string_view, const termtree::Subjects&) {
        return std::pair{std::vector<qm::Workstation>{model("a")}, ok()};
      };
      r.readReference = [&](const fleetwatch::Reference& ref, const base::Context&,
                            std::string_view, const termtree::Subjects&) {
        asked.push_back(ref);
        if (c.resetDuringRead) {
          // Stopping the watches in the middle of the lookup makes its answer outdated, so the
          // runtime returned below must be thrown away.
          FleetTestPeer::Locked(a, [](App& x) { x.stopFleetWatchesLocked(); });
        }
        qm::Workstation runtime = model("local-runtime", "local");
        runtime.Origin = "self";
        return std::pair{std::vector<qm::Workstation>{runtime}, true};
      };
    });
    FleetTestPeer::Activate(a);
    FleetTestPeer::Locked(a, [&](App& x) {
      FleetTestPeer::Live(x).legacyRuntime = true;
      x.applyFleetLocked({model("a")}, ok());
      // The lists were just read: this pass only looks up references.
      for (fleetwatch::Resource& res : FleetTestPeer::Live(x).resources) {
        res.ListedAt = clock_.Now();
        res.Opened = true;
      }
    });
    a.fleetTick();
    ASSERT_TRUE(FleetTestPeer::WaitIdle(a));
    // The same count as Pushes(), but for this case's own App and not the fixture's.
    const auto pushesBefore = [&] {
      std::size_t n = 0;
      for (const std::string& s : t.host.Scripts()) n += s.starts_with("window.__qmPush(");
      return n;
    };
    const std::size_t pushed = pushesBefore();
    EXPECT_THAT(asked, ElementsAre(fleetwatch::runtimeReference()));
    bool shown = false;
    FleetTestPeer::Locked(a, [&](App& x) {
      shown = FleetTestPeer::StateOf(x).LocalRuntime.has_value();
      // The cache must stay empty exactly when the reset came in between; checking LocalRuntime
      // alone would not show an outdated answer that was stored but not yet folded.
      EXPECT_EQ(FleetTestPeer::Live(x).references.cached().empty(), c.resetDuringRead);
    });
    EXPECT_EQ(shown, c.wantRuntime);
    // The App is new, so the whole count belongs to this pass: one push for the found runtime,
    // none for the dropped answer.
    EXPECT_EQ(pushed, c.wantRuntime ? 1u : 0u);
    // Answered references are not asked again within a minute.
    a.fleetTick();
    ASSERT_TRUE(FleetTestPeer::WaitIdle(a));
    if (!c.resetDuringRead) {
      EXPECT_EQ(asked.size(), 1u);
    }
    // Closed while asked is still alive: the reader writes to it by reference, and as the later
    // local it is destroyed before the App.
    a.Close();
  }
}

}  // namespace
}  // namespace qm::bridge
