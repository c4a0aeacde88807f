// The store's rules in memory: runs of failures, expiry and caps, the edits
// of the Errors page, and the revision.
#include "desktop/internal/bridge/errorlog/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/errorlog/cut_detail.h"
#include "desktop/internal/bridge/errorlog/scope_name.h"
#include "desktop/internal/bridge/errorlog/test_store.h"

namespace qm::errorlog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// kSelfOnly copies kSelf and so must come after it; it is also the default scope list of entries()
// below.
const std::string kSelf(SelfScope);
const std::vector<std::string> kSelfOnly{kSelf};

// Every call gives the same source, so within one scope these posts all count towards a single
// run.
Post fleetPost(std::string detail = "daemon down") {
  return Post{.Source = "desktop.fleetRead",
              .Title = "Couldn\u2019t read your workstations",
              .Detail = std::move(detail)};
}

class StoreTest : public ::testing::Test {
 protected:
  // Goes through Read, so it also expires old entries and may halt their runs. The loop binds to a
  // member of the temporary result, which keeps that result alive until the loop ends.
  std::vector<Entry> entries(const std::vector<std::string>& scopes = kSelfOnly) {
    std::vector<Entry> out;
    for (Scoped& s : store().Read(scopes).Entries) out.push_back(std::move(s.Entry));
    return out;
  }
  std::string now() { return formatTime(clockNow(t_.clock.NowFunc())); }
  Store& store() { return *t_.store; }

  testutil::TestStore t_;
};

// Step of a run script: a failure or a success of the fleet source, and
// then the entries' counts expected after it.
struct RunStep {
  bool fail;
  // In the order Read gives, newest entry first.
  std::vector<std::int64_t> counts;
};

// The first script has four failures but never three in a row, so nothing appears. In the last one
// the success leaves the old entry at 3, and the new run adds a second entry only at its own third
// failure, giving 3 and 3.
TEST_F(StoreTest, RunsMakeAnEntryFromTheThirdFailure) {
  struct Case {
    std::string name;
    std::vector<RunStep> steps;
  };
  const Case cases[] = {
      {"two failures then a success leave nothing",
       {{true, {}}, {true, {}}, {false, {}}, {true, {}}, {true, {}}}},
      {"third failure makes one entry, the fourth counts on it",
       {{true, {}}, {true, {}}, {true, {3}}, {true, {4}}}},
      {"a success ends the run; a new run needs three again",
       {{true, {}},
        {true, {}},
        {true, {3}},
        {false, {3}},
        {true, {3}},
        {true, {3}},
        {true, {3, 3}}}},
  };
  for (const Case& c : cases) {
    // Each script gets its own store, so runs and entries of one case cannot leak into the next.
    testutil::TestStore t;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      t.clock.Advance(1s);
      if (c.steps[i].fail) {
        t.store->PostFailure(SelfScope, fleetPost());
      } else {
        t.store->PostSuccess(SelfScope, "desktop.fleetRead");
      }
      std::vector<std::int64_t> counts;
      // Reading after each step does not disturb the run, as nothing is old enough to expire.
      for (const Scoped& s : t.store->Read(kSelfOnly).Entries) counts.push_back(s.Entry.Count);
      EXPECT_EQ(counts, c.steps[i].counts) << c.name << ", step " << i;
    }
  }
}

// Failures come at 0, 30, 60 and 90 seconds. The entry is made at 60 but carries 0 as its first
// time, and the fourth failure moves only the last time and the count.
TEST_F(StoreTest, RunEntryKeepsFirstTimeTitleAndDetailOfItsThirdFailure) {
  const std::string first = now();
  store().PostFailure(SelfScope, fleetPost("one"));
  t_.clock.Advance(30s);
  store().PostFailure(SelfScope, fleetPost("two"));
  t_.clock.Advance(30s);
  store().PostFailure(SelfScope, fleetPost("three"));
  const std::string third = now();
  t_.clock.Advance(30s);
  // The source is the same, so this continues the run in spite of its other title, which is
  // ignored along with the detail.
  store().PostFailure(SelfScope,
                      Post{.Source = "desktop.fleetRead", .Title = "other", .Detail = "four"});
  const std::string fourth = now();

  auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FirstAt, first);
  EXPECT_EQ(got[0].LastAt, fourth);
  // Makes sure the two stamps differ; otherwise the check on LastAt could not tell a refreshed
  // entry from an untouched one.
  EXPECT_NE(third, fourth);
  EXPECT_EQ(got[0].Count, 4);
  EXPECT_EQ(got[0].Title, "Couldn\u2019t read your workstations");
  EXPECT_EQ(got[0].Detail, "three");
}

// Three runs advance side by side, two in the self scope and one in Lab/alice. If scope or source
// were left out of the key, the counts would mix or the successes would end a run early.
TEST_F(StoreTest, RunsAreKeptPerScopeAndSource) {
  for (int i = 0; i < 3; ++i) {
    store().PostFailure(SelfScope, fleetPost());
    store().PostFailure("Lab/alice", fleetPost());
    store().PostFailure(SelfScope, Post{.Source = "desktop.sessionPoll"});
    // A success of another source or scope does not end these runs.
    store().PostSuccess(SelfScope, "desktop.placementsRead");
    store().PostSuccess("Lab/bob", "desktop.fleetRead");
  }
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries({"Lab/alice"}).size(), 1u);
}

// Both ways of removing an entry halt its run through settleLocked, and only a success gives the
// source a fresh start.
TEST_F(StoreTest, RemovedRunEntryStaysAwayUntilTheRunEnds) {
  struct Case {
    std::string name;
    std::function<void(Store&, const std::string& id)> remove;
  };
  const Case cases[] = {
      {"dismiss", [](Store& s, const std::string& id) { s.Dismiss(kSelfOnly, id); }},
      {"clear", [](Store& s, const std::string&) { s.Clear(kSelfOnly); }},
  };
  for (const Case& c : cases) {
    testutil::TestStore t;
    for (int i = 0; i < 3; ++i) t.store->PostFailure(SelfScope, fleetPost());
    auto made = t.store->Read(kSelfOnly).Entries;
    ASSERT_EQ(made.size(), 1u) << c.name;
    c.remove(*t.store, made[0].Entry.ID);
    // These bring the hidden count to 8 without making an entry.
    for (int i = 0; i < 5; ++i) t.store->PostFailure(SelfScope, fleetPost());
    EXPECT_THAT(t.store->Read(kSelfOnly).Entries, IsEmpty()) << c.name;

    t.store->PostSuccess(SelfScope, "desktop.fleetRead");
    for (int i = 0; i < 3; ++i) t.store->PostFailure(SelfScope, fleetPost());
    auto again = t.store->Read(kSelfOnly).Entries;
    ASSERT_EQ(again.size(), 1u) << c.name;
    // A count of 3 shows that the success erased the run; had it gone on, the count would have
    // reached 11.
    EXPECT_EQ(again[0].Entry.Count, 3) << c.name;
  }
}

TEST_F(StoreTest, ExpiredRunEntryIsNotRevived) {
  for (int i = 0; i < 3; ++i) store().PostFailure(SelfScope, fleetPost());
  // The read must come before the next failure. PostFailure renews the last time before it prunes,
  // so a fourth failure without that read would keep the entry.
  t_.clock.Advance(MaxAge + 1ms);
  // The read drops the aged entry, which ends what the run may show until
  // it has ended.
  EXPECT_THAT(entries(), IsEmpty());
  store().PostFailure(SelfScope, fleetPost());
  EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(StoreTest, EntriesExpireAfterFifteenDays) {
  struct Case {
    std::chrono::milliseconds age;
    bool kept;
  };
  // An age of exactly MaxAge is still kept; one millisecond more is not.
  const Case cases[] = {{MaxAge, true}, {MaxAge + 1ms, false}, {1ms, true}};
  for (const Case& c : cases) {
    testutil::TestStore t;
    t.store->PostEntry(SelfScope, fleetPost());
    t.clock.Advance(c.age);
    EXPECT_EQ(t.store->Read(kSelfOnly).Entries.size(), c.kept ? 1u : 0u) << c.age.count();
  }
}

TEST_F(StoreTest, ScopeKeepsItsHundredNewest) {
  // Titles run from 0 to 100, a millisecond apart, so the entry beyond the cap is "0" and "1"
  // becomes the oldest one left.
  for (int i = 0; i < 101; ++i) {
    t_.clock.Advance(1ms);
    store().PostEntry(SelfScope, Post{.Source = "page", .Title = std::to_string(i)});
  }
  auto got = entries();
  ASSERT_EQ(got.size(), MaxEntries);
  EXPECT_EQ(got.front().Title, "100");
  EXPECT_EQ(got.back().Title, "1");
  // The cap is per scope.
  store().PostEntry("Lab/alice", Post{.Source = "page"});
  EXPECT_EQ(entries().size(), MaxEntries);
}

// The second post is inserted at the front but stamped an hour earlier, so only the sort by time
// puts it below the first.
TEST_F(StoreTest, EntryOfAClockSetBackSortsBelowNewerOnes) {
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "later"});
  t_.clock.Advance(-1h);
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "earlier"});
  auto got = entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Title, "later");
  EXPECT_EQ(got[1].Title, "earlier");
}

TEST_F(StoreTest, PostedEntryIsWhole) {
  store().PostEntry(SelfScope, Post{.Source = "workstation.start",
                                    .Title = "Couldn't start",
                                    .Detail = std::string(20000, 'd')});
  auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "id-1");
  EXPECT_EQ(got[0].Source, "workstation.start");
  EXPECT_EQ(got[0].Count, 1);
  EXPECT_EQ(got[0].FirstAt, now());
  EXPECT_EQ(got[0].LastAt, now());
  // Compared with the result of CutDetail itself, so the test does not depend on where the cut
  // falls.
  EXPECT_EQ(got[0].Detail, CutDetail(std::string(20000, 'd')));
}

// "a" is posted at 0 seconds, "b" at 1, the self scope is marked at 2, and "c" and "hidden" follow
// at 3. "hidden" lies in a scope that is not asked for, and the scope that does not exist is
// passed over.
TEST_F(StoreTest, ReadMergesScopesNewestFirstAndCountsUnseen) {
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "a"});
  t_.clock.Advance(1s);
  store().PostEntry("Lab/alice", Post{.Source = "page", .Title = "b"});
  t_.clock.Advance(1s);
  store().MarkSeen(kSelfOnly);  // only the self scope
  t_.clock.Advance(1s);
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "c"});
  store().PostEntry("Other/eve", Post{.Source = "page", .Title = "hidden"});

  const std::vector<std::string> both{kSelf, "Lab/alice", "Missing/x"};
  ReadResult r = store().Read(both);
  std::vector<std::string> titles, scopes;
  for (const Scoped& s : r.Entries) {
    titles.push_back(s.Entry.Title);
    scopes.push_back(s.Scope);
  }
  EXPECT_THAT(titles, ElementsAre("c", "b", "a"));
  EXPECT_THAT(scopes, ElementsAre(kSelf, "Lab/alice", kSelf));
  // "a" was seen; "c" came after the mark; Lab was never marked.
  EXPECT_EQ(r.Unseen, 2);

  // "c" carries the same stamp as this mark and still counts as seen, because only a later time is
  // unseen.
  store().MarkSeen(both);
  EXPECT_EQ(store().Read(both).Unseen, 0);
  // A failure that refreshes an entry's last time makes it unseen again.
  t_.clock.Advance(1s);
  // Three failures make one entry, stamped a second after the mark, so exactly one is unseen.
  for (int i = 0; i < 3; ++i) store().PostFailure(SelfScope, fleetPost());
  EXPECT_EQ(store().Read(both).Unseen, 1);
}

// Counting a failure below the third or ending a run changes only the run table, which no read
// returns, so the revision stays. The same holds for edits that find nothing to remove.
TEST_F(StoreTest, RevisionMovesOnlyWithVisibleChanges) {
  struct Case {
    std::string name;
    std::function<void(Store&)> act;
    bool moves;
  };
  const Case cases[] = {
      {"a first failure", [](Store& s) { s.PostFailure(SelfScope, fleetPost()); }, false},
      {"a success", [](Store& s) { s.PostSuccess(SelfScope, "desktop.fleetRead"); }, false},
      {"a read with nothing expired", [](Store& s) { s.Read(kSelfOnly); }, false},
      {"dismissing an unknown id", [](Store& s) { s.Dismiss(kSelfOnly, "nope"); }, false},
      {"clearing an empty scope", [](Store& s) { s.Clear(std::vector<std::string>{"Lab/alice"}); },
       false},
      {"a post", [](Store& s) { s.PostEntry(SelfScope, fleetPost()); }, true},
      {"dismissing the entry", [](Store& s) { s.Dismiss(kSelfOnly, "id-1"); }, true},
      {"clearing a scope with entries", [](Store& s) { s.Clear(kSelfOnly); }, true},
      {"marking seen", [](Store& s) { s.MarkSeen(kSelfOnly); }, true},
  };
  for (const Case& c : cases) {
    testutil::TestStore t;
    // Gives the edits something to act on; without it, dismissing "id-1" and clearing the scope
    // would change nothing.
    t.store->PostEntry(SelfScope, fleetPost());  // "id-1"
    t.clock.Advance(1s);
    const std::uint64_t before = t.store->Revision();
    c.act(*t.store);
    EXPECT_EQ(t.store->Revision() != before, c.moves) << c.name;
  }
}

// The clock stands still between the marks, so the second stamp equals the first and MarkSeen
// passes over the scope.
TEST_F(StoreTest, MarkingSeenTwiceInOneMillisecondIsOneChange) {
  store().MarkSeen(kSelfOnly);
  const std::uint64_t once = store().Revision();
  store().MarkSeen(kSelfOnly);
  EXPECT_EQ(store().Revision(), once);
}

TEST_F(StoreTest, DismissRemovesOnlyThatEntryOfTheNamedScopes) {
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "a"});    // id-1
  store().PostEntry(SelfScope, Post{.Source = "page", .Title = "b"});    // id-2
  store().PostEntry("Lab/alice", Post{.Source = "page", .Title = "c"});  // id-3
  // id-3 exists but lives in Lab/alice, which is not named, so "c" has to survive.
  store().Dismiss(kSelfOnly, "id-3");
  store().Dismiss(kSelfOnly, "id-1");
  std::vector<std::string> titles;
  for (const Entry& e : entries({kSelf, "Lab/alice"})) titles.push_back(e.Title);
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre("b", "c"));
}

// The disk must never hold up a post (posts run under the App lock), and
// two flushes must never write at once.
TEST(StoreConcurrencyTest, PostsGoOnWhileAWriteIsStuckAndWritesNeverOverlap) {
  qmtest::FakeClock clock;
  std::promise<void> writing, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inWrite{0}, overlaps{0}, writes{0};
  Options options{.Now = clock.NowFunc()};
  options.Write = [&](const std::string&, std::string_view) -> base::Expected<> {
    // fetch_add gives the value from before, so anything above 0 means that another write is still
    // inside.
    if (inWrite.fetch_add(1) > 0) ++overlaps;
    // Only the first write blocks; the later one must run through, or the test would never end.
    if (writes.fetch_add(1) == 0) {
      writing.set_value();
      released.wait();
    }
    inWrite.fetch_sub(1);
    return {};
  };
  auto store = OpenStore(options).first;
  store->PostEntry(SelfScope, Post{.Source = "page"});

  std::thread first([&] { EXPECT_TRUE(store->Flush().has_value()); });
  // From here on the first flush is known to be inside the write, holding writeMu_ but not mu_. If
  // it held mu_, the next post would hang.
  writing.get_future().wait();
  // The first write hangs; posts, reads and edits still go through.
  store->PostEntry(SelfScope, Post{.Source = "page"});
  for (int i = 0; i < 3; ++i) store->PostFailure(SelfScope, fleetPost());
  // The two posts and the one entry made by the third failure.
  EXPECT_EQ(store->Read(kSelfOnly).Entries.size(), 3u);
  // Whether this thread reaches the store before or after the release, writeMu_ keeps its write
  // behind the first.
  std::thread second([&] { EXPECT_TRUE(store->Flush().has_value()); });
  release.set_value();
  // Both threads use the locals above by reference, so they are joined before the counters are
  // read and the scope ends.
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
  // The second flush wrote what came in during the first.
  EXPECT_EQ(writes.load(), 2);
}

}  // namespace
}  // namespace qm::errorlog
