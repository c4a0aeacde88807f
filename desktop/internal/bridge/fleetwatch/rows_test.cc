/*
 * Runs Rows through short scripts of loads and events and compares the visible rows, written as
 * name@origin, in display order. The table test gives each script an empty Rows and checks the
 * final rows after it, while the scripts check return values, shadows and load state on the way. A
 * second test passes an acceptNew predicate and follows which visible rows and shadows it lets in.
 */
#include "desktop/internal/bridge/fleetwatch/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/read.h"
#include "desktop/internal/bridge/fleetwatch/objects_test_util.h"

namespace qm::fleetwatch {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testobj::Ev;
using testobj::Names;
using testobj::Obj;

const char* kAdded = "ADDED";
const char* kModified = "MODIFIED";
const char* kDeleted = "DELETED";

// Rows with a, b, c of this computer installed.
Rows Listed(std::vector<api::Object> objects) {
  Rows rows;
  // Begin runs as an argument, so its ticket is still the current one when Install checks it.
  EXPECT_TRUE(rows.Install(rows.Begin(), objects));
  return rows;
}

// run may replace the Rows it is given through the reference. want is the final order, and an
// empty one means that no row is visible.
struct Case {
  const char* name;
  std::function<void(Rows&)> run;
  std::vector<std::string> want;
};

TEST(RowsTest, MergesEventsAndLists) {
  // hubA and selfA share one identity but differ in origin and uid, so they compete for the same
  // row.
  const api::Object hubA = Obj({.name = "a", .origin = "hub", .uid = "h1", .rv = "1"});
  const api::Object selfA = Obj({.name = "a", .uid = "s1", .rv = "1"});
  const std::vector<Case> cases = {
      {"an event during a load is visible at once and again after the list",
       [](Rows& r) {
         uint64_t t = r.Begin();
         EXPECT_TRUE(r.Apply(Ev(kAdded, Obj({.name = "new"}))));
         EXPECT_THAT(Names(r.Snapshot()), ElementsAre("new@self"));
         // The list lacks "new", so only the replay puts it back. It now comes after "old" because
         // the list rebuilds the order first.
         EXPECT_TRUE(r.Install(t, {Obj({.name = "old"})}));
       },
       {"old@self", "new@self"}},
      {"a DELETED during the load removes a row the list still had",
       [](Rows& r) {
         uint64_t t = r.Begin();
         // There is no row to delete yet, but the frame is kept and removes "a" when it is
         // replayed over the list.
         r.Apply(Ev(kDeleted, Obj({.name = "a"})));
         EXPECT_TRUE(r.Install(t, {Obj({.name = "a"}), Obj({.name = "b"})}));
       },
       {"b@self"}},
      {"a listed identity twice keeps its first place and the second object",
       [](Rows& r) {
         uint64_t t = r.Begin();
         // The list is taken as it stands: the later hub object overwrites the self one instead of
         // becoming its shadow.
         r.Install(t, {Obj({.name = "a", .rv = "1"}), Obj({.name = "b"}),
                       Obj({.name = "a", .origin = "hub", .rv = "2"})});
       },
       {"a@hub", "b@self"}},
      {"a self object takes over a row shown from another control plane, in place",
       [&](Rows& r) {
         // The hub row sits between two others, so a takeover or return that moved it to the end
         // would show.
         r = Listed({Obj({.name = "x"}), hubA, Obj({.name = "y"})});
         EXPECT_TRUE(r.Apply(Ev(kAdded, selfA)));
         EXPECT_THAT(Names(r.Snapshot()), ElementsAre("x@self", "a@self", "y@self"));
         EXPECT_TRUE(r.Apply(Ev(kDeleted, selfA)));
       },
       {"x@self", "a@hub", "y@self"}},
      {"the hidden row follows its own control plane's changes",
       [&](Rows& r) {
         r = Listed({hubA});
         r.Apply(Ev(kAdded, selfA));
         api::Object newer = hubA;
         newer.Metadata.ResourceVersion = "9";
         // False because the visible self row is unchanged, although the shadow moves from version
         // 1 to 9.
         EXPECT_FALSE(r.Apply(Ev(kModified, newer)));
         ASSERT_NE(r.Shadow(key(hubA)), nullptr);
         EXPECT_EQ(r.Shadow(key(hubA))->Metadata.ResourceVersion, "9");
         EXPECT_FALSE(r.Apply(Ev(kDeleted, newer)));
         EXPECT_EQ(r.Shadow(key(hubA)), nullptr);
         // With the shadow already deleted, nothing comes back and the row goes.
         r.Apply(Ev(kDeleted, selfA));
       },
       {}},
      {"a third control plane's event for a row shown from another is dropped",
       [&](Rows& r) {
         r = Listed({hubA});
         // Only a self row can have a shadow, and the visible row here is from "hub".
         EXPECT_FALSE(r.Apply(Ev(kModified, Obj({.name = "a", .origin = "lab", .uid = "l1"}))));
         EXPECT_EQ(r.Shadow(key(hubA)), nullptr);
       },
       {"a@hub"}},
      {"the same non-empty resourceVersion is no change; an empty one always replaces",
       [](Rows& r) {
         r = Listed({Obj({.name = "a", .rv = "5", .phase = "Old"})});
         // Version 5 equals the stored 5, so the new phase is ignored. The empty version in the
         // next event can't show that nothing changed, so that event replaces the row.
         EXPECT_FALSE(r.Apply(Ev(kModified, Obj({.name = "a", .rv = "5", .phase = "New"}))));
         EXPECT_TRUE(r.Apply(Ev(kModified, Obj({.name = "a", .rv = "", .phase = "New"}))));
         EXPECT_EQ(base::GetString(r.Snapshot().at(0).Status, "phase"), "New");
       },
       {"a@self"}},
      {"a DELETED of another incarnation is ignored; an unknown uid matches",
       [](Rows& r) {
         r = Listed({Obj({.name = "a", .uid = "u1"}), Obj({.name = "b", .uid = "u1"})});
         // u2 is not the stored u1, so "a" stays; the empty uid of the next frame matches and "b"
         // goes.
         EXPECT_FALSE(r.Apply(Ev(kDeleted, Obj({.name = "a", .uid = "u2"}))));
         EXPECT_TRUE(r.Apply(Ev(kDeleted, Obj({.name = "b", .uid = ""}))));
       },
       {"a@self"}},
      {"an empty origin and \"self\" are the same control plane",
       [](Rows& r) {
         r = Listed({Obj({.name = "a", .origin = ""})});
         EXPECT_TRUE(r.Apply(Ev(kDeleted, Obj({.name = "a", .origin = "self"}))));
       },
       {}},
      {"frames without an object or of another type change nothing",
       [](Rows& r) {
         r = Listed({Obj({.name = "a"})});
         api::WatchEvent bare;
         // The type is a valid one, so only the missing object can stop this frame.
         bare.Type = kDeleted;
         EXPECT_FALSE(r.Apply(bare));
         EXPECT_FALSE(r.Apply(Ev("BOOKMARK", Obj({.name = "b"}))));
         EXPECT_FALSE(r.Apply(Ev("ERROR", Obj({.name = "b"}))));
       },
       {"a@self"}},
      {"an Install after Reset, or with an earlier ticket, changes nothing",
       [](Rows& r) {
         r = Listed({Obj({.name = "a"})});
         uint64_t first = r.Begin();
         // The second Begin makes the first ticket stale, and the Reset below does the same to the
         // second. Reset also forgets "a", which leaves no rows.
         uint64_t second = r.Begin();
         EXPECT_FALSE(r.Install(first, {Obj({.name = "stale"})}));
         r.Reset();
         EXPECT_FALSE(r.Install(second, {Obj({.name = "stale"})}));
         EXPECT_FALSE(r.Loading());
       },
       {}},
      {"Abandon ends the load and keeps the rows; a stale Abandon does nothing",
       [](Rows& r) {
         r = Listed({Obj({.name = "a"})});
         uint64_t first = r.Begin();
         uint64_t second = r.Begin();
         r.Abandon(first);
         EXPECT_TRUE(r.Loading());
         // The event goes into the visible rows on arrival, so "b" outlives the abandoned load.
         r.Apply(Ev(kAdded, Obj({.name = "b"})));
         r.Abandon(second);
         EXPECT_FALSE(r.Loading());
         EXPECT_EQ(r.During(), 0u);
         // The ticket still equals the serial here; Install refuses because no load is in flight.
         EXPECT_FALSE(r.Install(second, {}));
       },
       {"a@self", "b@self"}},
      {"a shadow recorded during the load reaches the installed rows",
       [&](Rows& r) {
         r = Listed({hubA});
         uint64_t t = r.Begin();
         r.Apply(Ev(kAdded, selfA));
         // The list shows only selfA, so the shadow must come from what Apply remembered when
         // selfA took over the hub row.
         EXPECT_TRUE(r.Install(t, {selfA}));
         ASSERT_NE(r.Shadow(key(hubA)), nullptr);
         r.Apply(Ev(kDeleted, selfA));
       },
       {"a@hub"}},
      {"a shadow is dropped when the list no longer shows a self row",
       [&](Rows& r) {
         r = Listed({hubA});
         r.Apply(Ev(kAdded, selfA));
         uint64_t t = r.Begin();
         // The shadow was there before Begin and is carried into the load, but the listed row is
         // the hub one itself, so there is no self row for it to wait behind.
         EXPECT_TRUE(r.Install(t, {hubA}));
         EXPECT_EQ(r.Shadow(key(hubA)), nullptr);
       },
       {"a@hub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rows keeps the cases independent. A failed ASSERT inside run leaves only the lambda,
    // so the final rows are still compared.
    Rows rows;
    c.run(rows);
    EXPECT_THAT(Names(rows.Snapshot()), ElementsAreArray(c.want));
  }
}

TEST(RowsTest, AcceptNewGuardsOnlyNewRows) {
  const AcceptNew onlyLive = [](const api::Object& o) {
    return base::GetString(o.Status, "phase") == "Running";
  };
  // Listed passes no predicate, which is how a "Done" row gets in.
  Rows r = Listed({Obj({.name = "a", .phase = "Done"})});
  // A known row changes whatever the predicate says.
  EXPECT_TRUE(r.Apply(Ev(kModified, Obj({.name = "a", .rv = "2", .phase = "Done"})), onlyLive));
  EXPECT_FALSE(r.Apply(Ev(kAdded, Obj({.name = "b", .phase = "Done"})), onlyLive));
  EXPECT_TRUE(r.Apply(Ev(kAdded, Obj({.name = "c", .phase = "Running"})), onlyLive));
  EXPECT_THAT(Names(r.Snapshot()), ElementsAre("a@self", "c@self"));

  // A self object refused by the predicate does not take over another
  // control plane's row, and a refused shadow of the same control plane goes.
  Rows hub = Listed({Obj({.name = "h", .origin = "hub", .uid = "h1"})});
  // The identity already has a visible row, yet the predicate is asked, because a self object
  // taking over counts as new.
  EXPECT_FALSE(hub.Apply(Ev(kAdded, Obj({.name = "h", .phase = "Done"})), onlyLive));
  EXPECT_THAT(Names(hub.Snapshot()), ElementsAre("h@hub"));

  Rows self = Listed({Obj({.name = "s", .phase = "Running"})});
  // The predicate guards shadows too: this hub object is not "Running" and is refused, while the
  // next one is and becomes the shadow.
  self.Apply(Ev(kAdded, Obj({.name = "s", .origin = "hub", .uid = "h1"})), onlyLive);
  EXPECT_EQ(self.Shadow({"ns", "s"}), nullptr);
  self.Apply(Ev(kAdded, Obj({.name = "s", .origin = "hub", .uid = "h1", .phase = "Running"})),
             onlyLive);
  ASSERT_NE(self.Shadow({"ns", "s"}), nullptr);
  // The matching shadow follows its changes without asking again.
  self.Apply(Ev(kModified, Obj({.name = "s", .origin = "hub", .uid = "h1", .phase = "Done"})),
             onlyLive);
  // uid h1 matches the shadow, so the "Done" phase isn't held against it.
  ASSERT_NE(self.Shadow({"ns", "s"}), nullptr);
  // Another incarnation that is refused removes it.
  self.Apply(Ev(kAdded, Obj({.name = "s", .origin = "hub", .uid = "h2", .phase = "Done"})),
             onlyLive);
  // h2 is a new incarnation and is refused, and the h1 shadow from the same control plane goes
  // with it.
  EXPECT_EQ(self.Shadow({"ns", "s"}), nullptr);
}

}  // namespace
}  // namespace qm::fleetwatch
