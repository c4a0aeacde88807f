/*
 * Checks how placement texts become notes, how notes reach the fleet rows, and when the tool is
 * asked for placements. The first tests call the pure functions on hand-made rows. The fixture
 * tests drive an App: they put a fleet list in place under its lock, apply notes or run a read,
 * and compare the placements its state then holds. Tool reads go to a lambda, so a test scripts
 * the answers and controls when a read may happen.
 */
#include "desktop/internal/bridge/placements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"

namespace qm::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The namespace is fixed, so keys built from these rows differ by origin or name alone.
qm::Workstation model(std::string name, std::string origin = "", std::string placement = "") {
  qm::Workstation w;
  w.Namespace = "team";
  w.Name = std::move(name);
  w.Origin = std::move(origin);
  w.Placement = std::move(placement);
  return w;
}

TEST(PlacementNotesTest, OnlyNonEmptyTextsAreNotes) {
  const std::vector<devicestatus::Placement> list = {
      {.Origin = "", .Namespace = "team", .Name = "a", .Text = "rack 3"},
      {.Origin = "acme", .Namespace = "team", .Name = "a", .Text = "cloud"},
      {.Origin = "", .Namespace = "team", .Name = "b", .Text = ""},
  };
  // Three entries give two notes: both rows named "a" stay because the origin is part of the key,
  // and "b" is dropped for its empty text.
  const placementNotes notes = notesOf(list);
  EXPECT_EQ(notes,
            (placementNotes{{{"", "team", "a"}, "rack 3"}, {{"acme", "team", "a"}, "cloud"}}));
  EXPECT_THAT(notesOf({}), IsEmpty());
  EXPECT_EQ(notesOfRows(std::vector<qm::Workstation>{model("a", "", "x"), model("b")}),
            (placementNotes{{{"", "team", "a"}, "x"}}));
}

TEST(PlacementNotesTest, WithPlacementsMatchesTheExactKey) {
  const placementNotes notes = {{{"", "team", "a"}, "rack 3"}};
  // Every row starts with "old", so an empty result proves that a row without a note loses its
  // former text instead of keeping it.
  const std::vector<qm::Workstation> rows = {model("a", "", "old"), model("a", "self", "old"),
                                             model("b", "", "old")};
  std::vector<std::string> got;
  for (const qm::Workstation& w : withPlacements(rows, notes)) got.push_back(w.Placement);
  // "self" is not the empty origin: the key is taken exactly as the row
  // carries it.
  EXPECT_THAT(got, ElementsAre("rack 3", "", ""));
}

class PlacementAppTest : public ::testing::Test {
 protected:
  App& app() { return *t_.app; }
  // Copies the texts out in row order under the App's lock, so the comparison runs after the lock
  // is released.
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    FleetTestPeer::Locked(app(), [&](App& a) {
      for (const Workstation& w : FleetTestPeer::StateOf(a).Workstations) {
        out.push_back(w.Placement);
      }
    });
    return out;
  }
  TestApp t_;
};

TEST_F(PlacementAppTest, ApplyingNotes) {
  struct Case {
    const char* name;
    bool viaAPI;  // the fleet list came through the API
    std::uint64_t gen;
    placementNotes notes;
    // True only when the call changed a shown row; stale, equal and unused notes all give false.
    bool want;
    std::vector<std::string> wantShown;
  };
  const placementNotes rack = {{{"", "team", "a"}, "rack 3"}};
  // The cases share one App and build on each other: 4 is stale because 6 came before it, while 7
  // is newer and its empty notes clear the text.
  const std::vector<Case> cases = {
      {"API rows take new notes", true, 5, rack, true, {"rack 3"}},
      {"equal notes change nothing", true, 6, rack, false, {"rack 3"}},
      {"older notes are stale", true, 4, {}, false, {"rack 3"}},
      {"empty notes clear the API rows", true, 7, {}, true, {""}},
      {"tool rows keep their own", false, 8, rack, false, {"tool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::Result r;
    r.ViaAPI = c.viaAPI;
    // API rows are listed with an empty placement, so "rack 3" after a stale or equal apply comes
    // from the notes the App kept.
    FleetTestPeer::Locked(
        app(), [&](App& a) { a.applyFleetLocked({model("a", "", c.viaAPI ? "" : "tool")}, r); });
    EXPECT_EQ(app().applyPlacements(c.gen, c.notes), c.want);
    EXPECT_EQ(Shown(), c.wantShown);
  }
}

TEST_F(PlacementAppTest, ToolReadsAndTheirReports) {
  std::vector<qm::Result> answers;
  FleetTestPeer::SetReaders(app(), [&](fleetReaders& r) {
    r.readPlacements = [&](const base::Context&) {
      if (answers.empty()) {
        ADD_FAILURE() << "an unexpected placement read";
        return std::pair{std::vector<qm::Workstation>{}, qm::Result{}};
      }
      qm::Result next = answers.front();
      answers.erase(answers.begin());
      return std::pair{next.OK() ? std::vector<qm::Workstation>{model("a", "", "rack 9")}
                                 : std::vector<qm::Workstation>{},
                       next};
    };
  });
  qm::Result api;
  api.ViaAPI = true;
  // The list must come through the API, since rows read through the tool would keep their own
  // placement and hide what these reads bring.
  FleetTestPeer::Locked(app(), [&](App& a) { a.applyFleetLocked({model("a")}, api); });

  qm::Result bad;
  bad.ExitCode = 1;
  bad.Stderr = std::string(500, 'z');
  answers = {bad, bad, bad, qm::Result{}};
  for (int i = 0; i < 3; ++i) app().refreshPlacements();
  EXPECT_EQ(Shown(), std::vector<std::string>{""}) << "failures leave the rows";
  std::uint64_t reported = 0;
  FleetTestPeer::Locked(app(), [&](App& a) { reported = FleetTestPeer::Placement(a).reportedGen; });
  // Each refresh begins a new read generation, counted from 0, so the third failure is reported as
  // 3.
  EXPECT_EQ(reported, 3u);

  app().refreshPlacements();
  EXPECT_EQ(Shown(), std::vector<std::string>{"rack 9"});

  // Status reads through the daemon's route bring placements themselves.
  FleetTestPeer::Locked(app(), [](App& a) { FleetTestPeer::Placement(a).viaRoute = true; });
  // The scripted answers are used up by now, so a read started by this tick would run into the
  // failure branch of the reader above.
  app().placementTick();
  EXPECT_THAT(answers, IsEmpty());
}

TEST_F(PlacementAppTest, LoopWaitsForTheFirstStatusRead) {
  std::atomic<int> reads = 0;
  std::mutex m;
  std::condition_variable cv;
  FleetTestPeer::SetReaders(app(), [&](fleetReaders& r) {
    r.readPlacements = [&](const base::Context&) {
      {
        // Counting under the mutex keeps the notification from falling between the waiter's check
        // of the count and its sleep.
        std::lock_guard lock(m);
        ++reads;
      }
      cv.notify_all();
      return std::pair{std::vector<qm::Workstation>{}, qm::Result{}};
    };
  });
  ASSERT_TRUE(app().spawn([this] { app().placementLoop(); }));
  {
    std::unique_lock lock(m);
    // No read may start before the first status read has ended.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return reads > 0; }));
  }
  FleetTestPeer::MarkStatusRead(app());
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, kTestWait, [&] { return reads > 0; }));
  }
  // Close has to come before reads, m and cv go out of scope, because the reader on the spawned
  // thread refers to them. The next read is due only 300 s after the first, hence exactly one.
  app().Close();
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace qm::bridge
