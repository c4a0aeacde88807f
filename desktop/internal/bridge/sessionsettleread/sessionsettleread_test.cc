/*
 * Checks the settle rules with plain values: rows, maps and fixed times go in, and the returned
 * rows, keys, times and flags are compared, so no test reads a clock or starts a list read. Rows
 * come from one small builder and are compared as ordered "ns/name/uid" strings, which makes order
 * part of the expectation. The table tests loop over cases whose first field is printed when an
 * expectation fails. Where a function changes its map arguments, the maps are built anew for each
 * case and what remains in them is checked too. The template functions run on a small request type
 * with callbacks defined beside it.
 */
#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::bridge::sessionsettleread {
namespace {

using namespace std::chrono_literals;

// Sets only the identity and the phase; tests that look at identity alone leave the phase empty.
qm::AgentSession row(std::string ns, std::string name, std::string uid, std::string phase = "") {
  qm::AgentSession r;
  r.Namespace = std::move(ns);
  r.Name = std::move(name);
  r.UID = std::move(uid);
  r.Phase = std::move(phase);
  return r;
}

// "ns/name/uid" of each row, in order.
std::vector<std::string> keys(const Rows& rows) {
  std::vector<std::string> out;
  // The phase is not part of the key, so two copies of one incarnation look the same here. Tests
  // that care which copy survived compare Phase separately.
  for (const auto& r : rows) out.push_back(r.Namespace + "/" + r.Name + "/" + r.UID);
  return out;
}

// Far enough from the zero time that cases can step back from it, as t0 - 40ms does, and never
// meet Time{}, which Captured uses for "no deadline".
const Time t0 = Time{} + 1000h;

TEST(SatisfiedTest, Table) {
  // Arguments follow the order accepted, refused, incomplete, pending question id, pending run.
  // Identity and phase stay fixed, so input cases differ only in these numbers: input(3, 0, 0, 8,
  // 2) has accepted up to 3 and now asks question 8 in run 2.
  auto input = [](std::int64_t accepted, std::int64_t refused, std::int64_t incomplete,
                  std::int64_t pendingID, std::uint64_t pendingRun) {
    qm::AgentSession r = row("ns", "a", "u1", "Running");
    r.InputAccepted = accepted;
    r.InputRefused = refused;
    r.InputIncomplete = incomplete;
    r.PendingID = pendingID;
    r.PendingRun = pendingRun;
    return r;
  };
  struct Case {
    const char* what;
    Kind kind;
    // For KindInput, pending is the receipt number waited for, and 0 means there is none, which is
    // never satisfied. With 3, an accepted count of 2 is too low. A refused or incomplete count of
    // at least 3 settles it even while question 5 is pending.
    std::int64_t pending, answers;
    // Together with answers this names the question that was answered. Question 7 in run 2 counts
    // as moved on when the row shows id 8, or id 7 in run 3. With answers 0, an accepted input
    // needs no question pending at all.
    std::uint64_t answersRun;
    Rows rows;
    bool want;
  };
  const Case cases[] = {
      {"done shows Done", KindDone, 0, 0, 0, {row("ns", "a", "u1", "Done")}, true},
      {"done not yet", KindDone, 0, 0, 0, {row("ns", "a", "u1", "Running")}, false},
      {"another incarnation is not this one", KindDone, 0, 0, 0,
       {row("ns", "a", "u0", "Done"), row("ns", "a", "u2", "Done")}, false},
      {"first row of the incarnation decides", KindDone, 0, 0, 0,
       {row("ns", "a", "u1", "Running"), row("ns", "a", "u1", "Done")}, false},
      {"stopped", KindStopped, 0, 0, 0, {row("ns", "a", "u1", "Stopped")}, true},
      {"stopped but Done", KindStopped, 0, 0, 0, {row("ns", "a", "u1", "Done")}, false},
      {"resumed runs", KindResumed, 0, 0, 0, {row("ns", "a", "u1", "Pending")}, true},
      {"resumed still Failed", KindResumed, 0, 0, 0, {row("ns", "a", "u1", "Failed")}, false},
      {"resumed still Stopped", KindResumed, 0, 0, 0, {row("ns", "a", "u1", "Stopped")}, false},
      {"input without receipt whatever the row", KindInput, 0, 0, 0, {input(9, 9, 9, 0, 0)}, false},
      {"input refused", KindInput, 3, 0, 0, {input(0, 3, 0, 5, 0)}, true},
      {"input incomplete", KindInput, 3, 0, 0, {input(0, 0, 4, 5, 0)}, true},
      {"input accepted, nothing pending", KindInput, 3, 0, 0, {input(3, 0, 0, 0, 0)}, true},
      {"input accepted, a question still pending", KindInput, 3, 0, 0, {input(3, 0, 0, 7, 0)},
       false},
      {"input not yet accepted", KindInput, 3, 0, 0, {input(2, 0, 0, 0, 0)}, false},
      {"answer: the question moved on", KindInput, 3, 7, 2, {input(3, 0, 0, 8, 2)}, true},
      {"answer: another run of the question", KindInput, 3, 7, 2, {input(3, 0, 0, 7, 3)}, true},
      {"answer: the same question pending", KindInput, 3, 7, 2, {input(3, 0, 0, 7, 2)}, false},
      {"unknown kind", 9, 0, 0, 0, {row("ns", "a", "u1", "Done")}, false},
      {"no rows", KindDone, 0, 0, 0, {}, false},
  };
  // The identity asked for is always ns/a/u1, so a case tests another incarnation by changing its
  // rows: u0 and u2 both Done still give false.
  for (const Case& c : cases) {
    EXPECT_EQ(Satisfied(c.kind, "ns", "a", "u1", c.pending, c.answers, c.answersRun, c.rows),
              c.want)
        << c.what;
  }
}

// A patch has three outcomes: the row replaces its own incarnation where it is listed, it moves to
// the held list, or both lists stay as they were because another incarnation is present.
TEST(PatchTest, Table) {
  struct Case {
    const char* what;
    Rows polled, held;
    qm::AgentSession row;
    // The incarnation the fresh row may supersede, empty when there was none. Empty must not be
    // compared as a uid: a listed row whose own uid is empty would then count as the prior one and
    // be dropped.
    std::string prior;
    std::vector<std::string> wantPolled, wantHeld;
    bool changed;
  };
  // In the cases with u7, that uid is neither the fresh row's u1 nor the prior u0, so it blocks
  // the patch from either list. With u0 listed and u7 held, even u0 stays. When a row is held, it
  // goes to the end: b/9 first, then a/u1.
  const Case cases[] = {
      {"same incarnation replaced in place",
       {row("ns", "x", "1"), row("ns", "a", "u1", "Running")},
       {},
       row("ns", "a", "u1", "Done"),
       "",
       {"ns/x/1", "ns/a/u1"},
       {},
       true},
      {"prior incarnation listed: it goes, the row is held",
       {row("ns", "a", "u0"), row("ns", "x", "1")},
       {row("ns", "b", "9")},
       row("ns", "a", "u1"),
       "u0",
       {"ns/x/1"},
       {"ns/b/9", "ns/a/u1"},
       true},
      {"a third incarnation listed leaves everything",
       {row("ns", "a", "u7")},
       {},
       row("ns", "a", "u1"),
       "u0",
       {"ns/a/u7"},
       {},
       false},
      {"a third incarnation held leaves everything",
       {row("ns", "a", "u0")},
       {row("ns", "a", "u7")},
       row("ns", "a", "u1"),
       "u0",
       {"ns/a/u0"},
       {"ns/a/u7"},
       false},
      {"not listed: held, replacing its own and its prior held rows",
       {},
       {row("ns", "a", "u0"), row("ns", "a", "u1"), row("ns", "b", "1")},
       row("ns", "a", "u1"),
       "u0",
       {},
       {"ns/b/1", "ns/a/u1"},
       true},
      {"empty prior never matches an empty listed uid",
       {row("ns", "a", "")},
       {},
       row("ns", "a", "u1"),
       "",
       {"ns/a/"},
       {},
       false},
  };
  // Patch takes its lists by value, so these are copies and the const table stays intact.
  for (const Case& c : cases) {
    auto [polled, held, changed] = Patch(c.polled, c.held, c.row, c.prior);
    EXPECT_EQ(changed, c.changed) << c.what;
    EXPECT_EQ(keys(polled), c.wantPolled) << c.what;
    EXPECT_EQ(keys(held), c.wantHeld) << c.what;
  }
  // The replaced row carries the read's fields.
  auto [polled, held, changed] =
      Patch({row("ns", "a", "u1", "Running")}, {}, row("ns", "a", "u1", "Done"), "");
  EXPECT_EQ(polled[0].Phase, "Done");
}

// The uid u1 appears under a in both lists and under b in the held one. Only the rows of a go, so
// namespace, name and uid must match together.
TEST(RemoveTest, DropsOnlyThatIncarnationAndItsPin) {
  std::map<Identity, std::uint64_t> pins{{{"ns", "a"}, 4}, {{"ns", "b"}, 5}};
  auto [polled, held, removed] = Remove(pins, {row("ns", "a", "u1"), row("ns", "a", "u2")},
                                        {row("ns", "a", "u1"), row("ns", "b", "u1")},
                                        Identity{"ns", "a"}, "u1");
  EXPECT_TRUE(removed);
  EXPECT_EQ(keys(polled), std::vector<std::string>{"ns/a/u2"});
  EXPECT_EQ(keys(held), std::vector<std::string>{"ns/b/u1"});
  // Pins are keyed without a uid, so the pin of a goes although its incarnation u2 is still
  // listed.
  EXPECT_EQ(pins.size(), 1u);
  EXPECT_TRUE(pins.contains(Identity{"ns", "b"}));

  // Nothing matched: the pin stays; an empty uid removes nothing at all.
  for (const std::string uid : {"u9", ""}) {
    std::map<Identity, std::uint64_t> p{{{"ns", "a"}, 4}};
    // The listed row has an empty uid itself. A plain comparison would match it in the second
    // round, so the empty uid has to be refused before rows are compared.
    auto [pl, hl, rm] = Remove(p, {row("ns", "a", "")}, {}, Identity{"ns", "a"}, uid);
    EXPECT_FALSE(rm) << uid;
    EXPECT_EQ(pl.size(), 1u) << uid;
    EXPECT_EQ(p.size(), 1u) << uid;
  }
}

// With generation 5, the row pinned at 4 goes, while those pinned at 5 and 6 stay, so the bound is
// inclusive. A row with no pin stays as well. The pin of "rowless" goes despite its 9, because no
// kept row uses it.
TEST(UnpinTest, KeepsRowsPinnedAtTheGenerationAndDropsStalePins) {
  std::map<Identity, std::uint64_t> pins{
      {{"ns", "old"}, 4}, {{"ns", "same"}, 5}, {{"ns", "new"}, 6}, {{"ns", "rowless"}, 9}};
  Rows held = Unpin(pins,
                    {row("ns", "old", "1"), row("ns", "same", "1"), row("ns", "free", "1"),
                     row("ns", "new", "1")},
                    5);
  EXPECT_EQ(keys(held), (std::vector<std::string>{"ns/same/1", "ns/free/1", "ns/new/1"}));
  EXPECT_EQ(pins.size(), 2u);
  EXPECT_FALSE(pins.contains(Identity{"ns", "rowless"}));

  // A row without a pin has no generation to compare, so even a bound of 99 keeps it.
  std::map<Identity, std::uint64_t> none;
  EXPECT_EQ(Unpin(none, {row("ns", "a", "1")}, 99).size(), 1u);
}

// The raw list comes first, the displayed rows second. Row f matches but is fenced, b is listed as
// incarnation 2 but displayed as 1, and c is not listed, which leaves a.
TEST(ObservedTest, OnlyUnfencedRowsTheListCarries) {
  std::map<Identity, Fence> fences{{{"ns", "f"}, Fence{.UID = "1"}}};
  Rows out = Observed({row("ns", "a", "1"), row("ns", "f", "1"), row("ns", "b", "2")},
                      {row("ns", "a", "1"), row("ns", "f", "1"), row("ns", "b", "1"),
                       row("ns", "c", "1")},
                      fences);
  EXPECT_EQ(keys(out), std::vector<std::string>{"ns/a/1"});
}

TEST(OverlayTest, Fences) {
  // No listed row of the table has uid u0, so ns/a/u0 in a result can only have come from the
  // fence.
  auto shown = std::make_shared<const qm::AgentSession>(row("ns", "a", "u0", "Shown"));
  struct Case {
    const char* what;
    Fence fence;
    Rows rows;
    // Generation of the list page, set against the fence's 5. A page at 4 is older and cannot lift
    // the fence, whatever uid it shows. A page at 5 is new enough, but lifts it only by showing an
    // incarnation the fence does not cover: u9 does, while u1 still holds at 9.
    std::uint64_t gen;
    std::vector<std::string> wantRows, wantHeld;
    // Empty where no row of a is expected in the page rows; the phase check is then skipped.
    std::string wantPhaseOfA;
    bool fenceKept;
  };
  const Case cases[] = {
      {"fenced uid: the shown row stands in", Fence{.UID = "u1", .PriorUID = "u0", .Gen = 5, .Row = shown},
       {row("ns", "a", "u1", "Listed")}, 9, {"ns/a/u0"}, {}, "Shown", true},
      {"covered uid holds", Fence{.UID = "u1", .UIDs = {"u2"}, .Gen = 5, .Row = shown},
       {row("ns", "a", "u2", "Listed")}, 9, {"ns/a/u0"}, {}, "Shown", true},
      {"an older list holds whatever it shows", Fence{.UID = "u1", .Gen = 5, .Row = shown},
       {row("ns", "a", "u9", "Listed")}, 4, {"ns/a/u0"}, {}, "Shown", true},
      {"no row: the listed row leaves while it holds", Fence{.UID = "u1", .Gen = 5},
       {row("ns", "a", "u1"), row("ns", "b", "1")}, 9, {"ns/b/1"}, {}, "", true},
      {"superseded by a newer incarnation", Fence{.UID = "u1", .Gen = 5, .Row = shown},
       {row("ns", "a", "u9", "Listed")}, 5, {"ns/a/u9"}, {}, "Listed", false},
      {"not listed: the shown row is held", Fence{.UID = "u1", .Gen = 5, .Row = shown},
       {row("ns", "b", "1")}, 9, {"ns/b/1"}, {"ns/a/u0"}, "", true},
  };
  for (const Case& c : cases) {
    std::map<Identity, Fence> fences{{{"ns", "a"}, c.fence}};
    // Generation 100 is above that of each page in the table, so age alone would never drop this
    // entry or let the page win. Its u1 row must still not show while the fence holds, which
    // proves that the fence is applied first.
    std::map<Identity, DirectRow> directs{{{"ns", "a"}, DirectRow{.Row = row("ns", "a", "u1"), .Gen = 100}}};
    auto [rows, held] = Overlay(c.rows, directs, fences, c.gen);
    EXPECT_EQ(keys(rows), c.wantRows) << c.what;
    EXPECT_EQ(keys(held), c.wantHeld) << c.what;
    if (!c.wantPhaseOfA.empty()) {
      auto a = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.Name == "a"; });
      // Ends the test before the iterator is dereferenced if no row of a came back.
      ASSERT_NE(a, rows.end()) << c.what;
      EXPECT_EQ(a->Phase, c.wantPhaseOfA) << c.what;
    }
    EXPECT_EQ(fences.size(), c.fenceKept ? 1u : 0u) << c.what;
    // The direct row leaves with its superseded fence, else the fence keeps it.
    EXPECT_EQ(directs.size(), c.fenceKept ? 1u : 0u) << c.what;
  }
}

// Without fences only the generations decide. A direct row at 7 beats a page at 6. A page at 7
// wins the tie, and the direct entry is erased, since later pages would win as well.
TEST(OverlayTest, DirectRows) {
  struct Case {
    const char* what;
    DirectRow direct;
    Rows rows;
    std::uint64_t gen;
    std::vector<std::string> wantRows, wantHeld;
    // The first two cases expect the same keys, so this flag is what tells them apart.
    bool directKept;
  };
  const Case cases[] = {
      {"newer direct row replaces the listed one",
       DirectRow{.Row = row("ns", "a", "u1", "Done"), .Gen = 7},
       {row("ns", "a", "u1", "Running")}, 6, {"ns/a/u1"}, {}, true},
      {"a list as new as the direct row wins and drops it",
       DirectRow{.Row = row("ns", "a", "u1", "Done"), .Gen = 7},
       {row("ns", "a", "u1", "Running")}, 7, {"ns/a/u1"}, {}, false},
      {"not listed: held",
       DirectRow{.Row = row("ns", "a", "u1", "Done"), .Gen = 7},
       {row("ns", "b", "1")}, 6, {"ns/b/1"}, {"ns/a/u1"}, true},
      {"missing removes only the named incarnations",
       DirectRow{.Gen = 7, .Missing = true, .UIDs = {"u1", "u2"}},
       {row("ns", "a", "u1"), row("ns", "a", "u3"), row("ns", "a", "u2")}, 6, {"ns/a/u3"}, {},
       true},
  };
  for (const Case& c : cases) {
    std::map<Identity, Fence> fences;
    std::map<Identity, DirectRow> directs{{{"ns", "a"}, c.direct}};
    auto [rows, held] = Overlay(c.rows, directs, fences, c.gen);
    EXPECT_EQ(keys(rows), c.wantRows) << c.what;
    EXPECT_EQ(keys(held), c.wantHeld) << c.what;
    EXPECT_EQ(directs.size(), c.directKept ? 1u : 0u) << c.what;
  }
  // The replacing row is the direct read's.
  std::map<Identity, Fence> fences;
  std::map<Identity, DirectRow> directs{{{"ns", "a"}, DirectRow{.Row = row("ns", "a", "u1", "Done"), .Gen = 7}}};
  EXPECT_EQ(Overlay({row("ns", "a", "u1", "Running")}, directs, fences, 6).first[0].Phase, "Done");
}

// The page is empty, so the fence's row and both direct rows end up held. They come from two maps
// and need a common sort. By name alone b/a would come first; by namespace it comes last.
TEST(OverlayTest, HeldRowsSortedByNamespaceThenName) {
  std::map<Identity, Fence> fences{
      {{"b", "a"}, Fence{.UID = "1", .Gen = 1, .Row = std::make_shared<const qm::AgentSession>(row("b", "a", "1"))}}};
  std::map<Identity, DirectRow> directs{{{"a", "z"}, DirectRow{.Row = row("a", "z", "1"), .Gen = 9}},
                                        {{"a", "b"}, DirectRow{.Row = row("a", "b", "1"), .Gen = 9}}};
  auto [rows, held] = Overlay({}, directs, fences, 2);
  EXPECT_EQ(keys(held), (std::vector<std::string>{"a/b/1", "a/z/1", "b/a/1"}));
}

// A read's turn ends at Started plus Grace. With a ending at t0 + 2s and b at t0 + 500ms, b is the
// candidate: at t0 + 100ms the answer is the time t0 + 500ms, and from exactly then on it is the
// key b. Urgency skips the wait but not the choice of the earliest end.
TEST(RotationTest, Table) {
  auto active = [](Time started, std::chrono::milliseconds grace, bool canceled = false) {
    return Active{.Started = started, .Grace = grace, .Canceled = canceled};
  };
  struct Case {
    const char* what;
    std::map<std::string, Active> active;
    Time now;
    bool urgent;
    std::string wantKey;
    std::optional<Time> wantAt;
  };
  // A cancelled read that has not answered still occupies its slot, so nothing more is cancelled,
  // not even for an urgent request at t0 + 10s. Equal ends go to the lower key, as the map is
  // walked in key order.
  const Case cases[] = {
      {"none", {}, t0, false, "", std::nullopt},
      {"one cancellation at a time, even past another grace",
       {{"a", active(t0, 500ms)}, {"b", active(t0, 1s, true)}}, t0 + 10s, true, "", std::nullopt},
      {"urgent takes the earliest end at once",
       {{"a", active(t0, 2s)}, {"b", active(t0, 500ms)}}, t0, true, "b", std::nullopt},
      {"before the end: its time", {{"a", active(t0, 2s)}, {"b", active(t0, 500ms)}}, t0 + 100ms,
       false, "", t0 + 500ms},
      {"at the end: its key", {{"a", active(t0, 2s)}, {"b", active(t0, 500ms)}}, t0 + 500ms,
       false, "b", std::nullopt},
      {"equal ends keep the first met", {{"a", active(t0, 1s)}, {"b", active(t0, 1s)}}, t0 + 2s,
       false, "a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto [key, at] = Rotation(c.active, c.now, c.urgent);
    EXPECT_EQ(key, c.wantKey) << c.what;
    EXPECT_EQ(at, c.wantAt) << c.what;
  }
}

// The sleep is the smallest of the times left, with zero as the floor. The interval of 250ms
// counts from began, so 100ms in leaves 150ms. With a deadline 200ms away and a rotation 30ms
// away, the result is 30ms.
TEST(DelayTest, Table) {
  struct Case {
    const char* what;
    Time now, began;
    std::optional<Time> deadline, rotation, nextList;
    bool listActive;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"the rest of the interval", t0 + 100ms, t0, std::nullopt, std::nullopt, std::nullopt, false,
       150ms},
      {"past the interval: zero, never negative", t0 + 900ms, t0, std::nullopt, std::nullopt,
       std::nullopt, false, 0ms},
      {"a nearer deadline", t0, t0, t0 + 40ms, std::nullopt, std::nullopt, false, 40ms},
      {"a passed deadline: zero", t0, t0, t0 - 40ms, std::nullopt, std::nullopt, false, 0ms},
      {"a nearer rotation", t0, t0, t0 + 200ms, t0 + 30ms, std::nullopt, false, 30ms},
      {"the next list when none runs", t0, t0, std::nullopt, std::nullopt, t0 + 20ms, false, 20ms},
      {"a passed next list: zero", t0, t0, std::nullopt, std::nullopt, t0 - 20ms, false, 0ms},
      {"the next list is ignored while one runs", t0, t0, std::nullopt, std::nullopt, t0 + 20ms,
       true, 250ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Delay(c.now, c.began, c.deadline, c.rotation, c.nextList, c.listActive, 250ms),
              c.want)
        << c.what;
  }
}

// Sorted by key the ids run 2, 3, 1, unlike their numeric order. After "b" the turn starts at "c",
// giving 1, 2, 3. After "z" no key is greater, so the rotation changes nothing.
TEST(OrderTest, RotatesAfterTheLastKeyFreshFirst) {
  const std::map<std::uint64_t, std::string> reqs{{1, "c"}, {2, "a"}, {3, "b"}};
  // Declared as std::function because Req is deduced from this parameter too; a bare lambda would
  // not match the template.
  const std::function<std::string(const std::string&)> key = [](const std::string& s) {
    return s;
  };
  struct Case {
    const char* what;
    // An id counts as fresh with zero attempts or with no entry. In the last case 2 has zero and 3
    // is absent, so both pass 1 and keep their rotated order.
    std::map<std::uint64_t, int> attempts;
    std::string last;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"no last key", {{1, 1}, {2, 1}, {3, 1}}, "", {2, 3, 1}},
      {"after b: c, a, b", {{1, 1}, {2, 1}, {3, 1}}, "b", {1, 2, 3}},
      {"after the greatest: from the start", {{1, 1}, {2, 1}, {3, 1}}, "z", {2, 3, 1}},
      {"fresh ones move up, in rotation", {{1, 1}, {2, 0}}, "b", {2, 3, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Order(reqs, c.attempts, c.last, key), c.want) << c.what;
  // A lone request skips the rotation and is returned even when its key equals the last one
  // served.
  EXPECT_EQ(Order(std::map<std::uint64_t, std::string>{{5, "a"}}, {}, "a", key),
            std::vector<std::uint64_t>{5});
}

// Stand-alone request for the template functions. The satisfied callback returns done without
// looking at the rows, so a test can set the outcome apart from what is listed.
struct req {
  std::string ns, name, uid;
  bool done = false;
  Time deadline{};
};

// Stamping and retiring are independent: request 2 is listed but not satisfied, so it is stamped
// and stays pending, while request 3 is satisfied but not listed, so it is retired without a
// stamp.
TEST(MarkTest, StampsSeenIncarnationsAndRetiresSatisfied) {
  const std::map<std::uint64_t, req> requests{{1, {"ns", "a", "u1", true}},
                                              {2, {"ns", "b", "u1", false}},
                                              {3, {"ns", "c", "u1", true}},
                                              {4, {"ns", "a", "u1", true}}};
  std::map<std::uint64_t, req> pending{{1, requests.at(1)}, {2, requests.at(2)}, {3, requests.at(3)}};
  const std::function<Incarnation(const req&)> identity = [](const req& r) {
    return Incarnation{r.ns, r.name, r.uid};
  };
  const std::function<std::string(const std::string&, const std::string&, const std::string&)>
      key = [](const std::string& a, const std::string& b, const std::string& c) {
        return a + "/" + b + "/" + c;
      };
  const std::function<bool(const req&, const Rows&)> satisfied = [](const req& r, const Rows&) {
    return r.done;
  };
  // The stamps passed in are carried over, so old/x/1 keeps its 3 although no request names it.
  auto stamps = Mark(requests, pending, {row("ns", "a", "u1"), row("ns", "b", "u1")}, 8,
                     std::map<std::string, std::uint64_t>{{"old/x/1", 3}}, identity, key,
                     satisfied);
  EXPECT_EQ(stamps, (std::map<std::string, std::uint64_t>{
                        {"old/x/1", 3}, {"ns/a/u1", 8}, {"ns/b/u1", 8}}));
  // 1 and 3 satisfied; 4 was not pending, so it stamps nothing and stays out.
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.contains(2));
  std::map<std::uint64_t, req> none;
  // With nothing pending each request is skipped, and the missing stamps become an empty map.
  EXPECT_TRUE(Mark(requests, none, {}, 1, std::nullopt, identity, key, satisfied).empty());
}

// Live runs first and its result feeds Capture. Request 3 is due exactly at now and expires, which
// leaves 1, 2 and 4 with deadlines 1s, 3s and 2s after t0.
TEST(CaptureLiveTest, DeadlinesAndExpiry) {
  std::map<std::uint64_t, req> pending{{1, {"ns", "a", "u1", false, t0 + 1s}},
                                       {2, {"ns", "a", "u2", false, t0 + 3s}},
                                       {3, {"ns", "b", "u1", false, t0}},
                                       {4, {"ns", "a", "u3", false, t0 + 2s}}};
  const std::function<Time(const req&)> deadline = [](const req& r) { return r.deadline; };
  LiveSet<req> live = Live(pending, t0, deadline);
  EXPECT_EQ(pending.size(), 3u);  // a deadline not after now expires
  EXPECT_FALSE(pending.contains(3));
  EXPECT_EQ(live.Requests.size(), 3u);
  EXPECT_EQ(live.Earliest, t0 + 1s);
  EXPECT_EQ(live.Latest, t0 + 3s);

  std::map<std::uint64_t, req> gone{{1, {"ns", "a", "u1", false, t0}}};
  LiveSet<req> empty = Live(gone, t0 + 1s, deadline);
  // With no live request the bounds stay unset, so a caller cannot mistake the zero time for a
  // deadline.
  EXPECT_FALSE(empty.Earliest.has_value());
  EXPECT_TRUE(gone.empty());

  // The last element decides whether a request is captured; here only those named "a" are.
  const std::function<std::tuple<std::string, Time, bool>(const req&)> describe =
      [](const req& r) { return std::tuple{r.uid, r.deadline, r.name == "a"}; };
  Captured<req> c = Capture(live.Requests, describe);
  EXPECT_EQ(c.IDs, (std::set<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(c.UIDs, (std::set<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(c.Latest, t0 + 3s);
  // Capture reports a missing deadline as the zero time, unlike Live, which leaves an optional
  // empty.
  EXPECT_EQ(Capture(std::map<std::uint64_t, req>{}, describe).Latest, Time{});
}

}  // namespace
}  // namespace qm::bridge::sessionsettleread
