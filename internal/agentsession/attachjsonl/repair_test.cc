/*
 * Tests the repair of gaps in a followed stream and the rules for ending one. Frames are built as
 * JSON text, so the key and bookkeeping tests go through the same decoding as a real stream. The
 * walk tests replace the transcript with in-memory fetches, some of which also record the cursors
 * and limits they were asked for. Frame keys are compared by run first and seq second, which is
 * why the helpers take both numbers.
 */
#include "internal/agentsession/attachjsonl/repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/agentsession/attachjsonl/rules.h"

namespace qm::attachjsonl {
namespace {

std::string event(std::uint64_t run, std::uint64_t seq) {
  return R"({"event":{"run":)" + std::to_string(run) + R"(,"seq":)" + std::to_string(seq) + "}}";
}
std::string transition(std::uint64_t run, std::uint64_t seq) {
  return R"({"transition":{"run":)" + std::to_string(run) + R"(,"seq":)" + std::to_string(seq) +
         R"(,"lifecycle":"running"}})";
}

// Pins down which texts yield a key. A run may be absent or zero, but the seq must be a nonzero
// whole number that fits 64 unsigned bits: 18446744073709551615 is the largest such value and
// still counts, while one more yields no key. Text left over after a valid object makes the whole
// frame undecodable.
TEST(KeyOfTest, Table) {
  struct Case {
    std::string frame;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {event(3, 7), Key{false, 3, 7}},
      {event(0, 4), Key{false, 0, 4}},
      {transition(2, 5), Key{true, 2, 5}},
      // An event without a seq gives way to the transition.
      {R"({"event":{"run":1,"seq":0},"transition":{"run":2,"seq":5}})", Key{true, 2, 5}},
      {R"({"event":{"run":1}})", std::nullopt},
      {R"({"note":{"seq":9}})", std::nullopt},
      {R"({"event":{"run":1,"seq":-1}})", std::nullopt},
      {R"({"event":{"run":1,"seq":2.5}})", std::nullopt},
      {R"({"event":{"run":"1","seq":2}})", std::nullopt},
      {R"({"event":{"seq":18446744073709551615}})", Key{false, 0, 18446744073709551615u}},
      {R"({"event":{"seq":18446744073709551616}})", std::nullopt},
      {R"({"event":{"run":1,"seq":2}} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOf(c.frame), c.key) << c.frame;
}

TEST(RepairTest, RepairedFrameIsNotDeliveredAgainLive) {
  Repair r;
  EXPECT_TRUE(r.Live(Key{false, 1, 1}));
  // The second (1,2) is dropped because the first made its key shown. The transition (1,1) is kept
  // although the event (1,1) was live, since each stream has its own live position and no
  // transition has come live yet.
  std::vector<KeyedFrame> kept =
      r.Recovered({event(1, 1), event(1, 2), R"({"note":{}})", event(1, 2), transition(1, 1)});
  ASSERT_EQ(kept.size(), 2u);  // (1,1) is at the live position, the note has no key
  EXPECT_EQ(kept[0].Frame, event(1, 2));
  EXPECT_EQ(kept[1].K, (Key{true, 1, 1}));
  // This call does two things: it forgets the shown key and moves the live event position to
  // (1,2). The next line relies on the first effect, the final check on the second, so the order
  // of these calls matters.
  EXPECT_FALSE(r.Live(Key{false, 1, 2}));  // shown already
  EXPECT_TRUE(r.Live(Key{false, 1, 2}));   // a further live copy is delivered
  // Nothing at or before the live positions is repaired again.
  EXPECT_TRUE(r.Recovered({event(1, 2), event(0, 9)}).empty());
}

// An empty list gives "failed" even when the walk was complete. With frames shown, the flag alone
// chooses between "complete" and "partial". A run of 0 is reported as it stands, as in the
// position {0, 4}.
TEST(OutcomeTest, StatesAndTrueRuns) {
  EXPECT_EQ(Outcome({}, true), (Recovery{"failed", 0, {}}));
  std::vector<KeyedFrame> shown = {{Key{false, 0, 4}, ""}, {Key{true, 2, 1}, ""}};
  EXPECT_EQ(Outcome(shown, true),
            (Recovery{"complete", 2, {{0, 4, "event"}, {2, 1, "transition"}}}));
  EXPECT_EQ(Outcome(shown, false).State, "partial");
}

// Scripted pages: each call answers the next entry; the cursors asked for
// are recorded.
struct ScriptedFetch {
  std::vector<base::Expected<Page>> pages;
  std::vector<std::pair<Cursor, int>> asked;
  std::size_t next = 0;

  // The returned function holds a pointer to this object, so the ScriptedFetch must outlive it and
  // stay in place. A call is recorded before the check for remaining pages, so a call that fails
  // for lack of pages is recorded too.
  Fetch fn() {
    return [this](const base::Context&, Cursor c, int limit) -> base::Expected<Page> {
      asked.emplace_back(c, limit);
      if (next >= pages.size()) return base::Fail("no more pages");
      return pages[next++];
    };
  }
};

// Makes n event frames of run 1 with consecutive seqs starting at from: pageOf(2, 1, ...) holds
// (1,1) and (1,2). The next cursor is given separately and need not agree with the last frame,
// which lets a test script a cursor that does not advance.
Page pageOf(int n, std::uint64_t from, std::optional<Cursor> next, std::string uid = "u1") {
  Page p{.SessionUID = std::move(uid), .Next = next};
  for (int i = 0; i < n; ++i) p.Frames.push_back(event(1, from + i));
  return p;
}

TEST(RecoverTest, ScriptedPages) {
  {  // Full pages that always name a further cursor stop at the frame cap.
    // The limit handed to a fetch is what remains of the 500 frames, so the pages hold 200, 200
    // and then min(100, 200) = 100 frames. The cursor still points onward at that stage, hence the
    // walk is not complete.
    Fetch endless = [](const base::Context&, Cursor c, int limit) -> base::Expected<Page> {
      return pageOf(std::min(limit, 200), c.Seq + 1, Cursor{1, c.Seq + 200});
    };
    RecoverResult got = Recover(base::Context::Background(), {1, 0}, "", endless);
    EXPECT_EQ(got.Frames.size(), 500u);
    EXPECT_FALSE(got.Complete);
  }
  {  // Two pages, the second ending where it began: complete.
    ScriptedFetch s;
    // The second page is asked for from {1, 2} and names {1, 2} again as its next cursor. A walk
    // that followed it would read the same page over and over, so a cursor that does not move has
    // to count as the end.
    s.pages = {pageOf(2, 1, Cursor{1, 2}), pageOf(1, 3, Cursor{1, 2})};
    RecoverResult got = Recover(base::Context::Background(), {1, 0}, "u1", s.fn());
    EXPECT_EQ(got.Frames.size(), 3u);
    EXPECT_TRUE(got.Complete);
    ASSERT_EQ(s.asked.size(), 2u);
    EXPECT_EQ(s.asked[0], (std::pair{Cursor{1, 0}, 500}));
    // The two frames of the first page are taken off the limit: 500 - 2 = 498.
    EXPECT_EQ(s.asked[1], (std::pair{Cursor{1, 2}, 498}));
  }
  {  // A blocked last page is not complete.
    ScriptedFetch s;
    // The page names no further cursor, so the cursor alone would look like the end of the
    // transcript; only Blocked says otherwise.
    Page p = pageOf(1, 1, std::nullopt);
    p.Blocked = true;
    s.pages = {p};
    EXPECT_FALSE(Recover(base::Context::Background(), {}, "", s.fn()).Complete);
  }
  {  // Another session's first page gives nothing.
    ScriptedFetch s;
    // The session is compared before frames are taken, so the three frames of the foreign page
    // must not appear in the result.
    s.pages = {pageOf(3, 1, std::nullopt, "other")};
    RecoverResult got = Recover(base::Context::Background(), {}, "u1", s.fn());
    EXPECT_TRUE(got.Frames.empty());
    EXPECT_FALSE(got.Complete);
  }
  {  // A failed fetch keeps what was read before.
    ScriptedFetch s;
    // Only one page is scripted, so following its cursor makes the second call fail.
    s.pages = {pageOf(2, 1, Cursor{1, 2})};
    RecoverResult got = Recover(base::Context::Background(), {}, "", s.fn());
    EXPECT_EQ(got.Frames.size(), 2u);
    EXPECT_FALSE(got.Complete);
  }
}

// The remaining time is read inside the fetch because the bound belongs to the context the walk
// hands on, not to the caller's. The lower limit of one second is loose so that a slow machine
// does not fail the test.
TEST(RecoverTest, WalkIsBoundedWithinTheCallersContext) {
  std::optional<std::chrono::nanoseconds> remaining;
  Fetch f = [&](const base::Context& ctx, Cursor, int) -> base::Expected<Page> {
    remaining = ctx.Remaining();
    return Page{};
  };
  Recover(base::Context::Background(), {}, "", f);
  ASSERT_TRUE(remaining);
  EXPECT_LE(*remaining, RecoveryBound);
  EXPECT_GT(*remaining, std::chrono::seconds(1));
}

TEST(RulesTest, Table) {
  for (const char* p : {"Done", "Failed", "Stopped"}) EXPECT_TRUE(RestingPhase(p)) << p;
  // Phases are matched by exact case, so "done" does not rest although "Done" does.
  for (const char* p : {"Running", "done", ""}) EXPECT_FALSE(RestingPhase(p)) << p;
  EXPECT_EQ(ByeOnTailClosed(true), "rested");
  EXPECT_EQ(ByeOnTailClosed(false), "stream-ended");
  // A replaced session wins over a resting one: both conditions hold here. With an unknown pinned
  // UID, as in the next check, no replacement can be told and resting decides.
  EXPECT_EQ(ByeOnRestPoll("a", "b", true), "session-replaced");
  EXPECT_EQ(ByeOnRestPoll("", "b", true), "rested");
  EXPECT_EQ(ByeOnRestPoll("a", "", false), std::nullopt);
  EXPECT_EQ(ByeOnRestPoll("a", "a", false), std::nullopt);

  struct FrameCase {
    std::string frame;
    bool rests, repairable;
  };
  const FrameCase frames[] = {
      {R"({"transition":{"lifecycle":"finished"}})", true, false},
      {R"({"transition":{"lifecycle":"cancelled"}})", true, false},
      {R"({"transition":{"lifecycle":"running"}})", false, false},
      {R"({"gap":{"cause":"sink-truncated","afterRun":1,"afterSeq":2}})", false, true},
      {R"({"gap":{"cause":"dropped"}})", false, false},
  };
  // Both rules run on every frame, so the table also shows that a resting transition is not
  // repairable and that a gap never ends the stream.
  for (const FrameCase& c : frames) {
    base::Expected<FrameOutline> o = OutlineFrame(c.frame);
    ASSERT_TRUE(o) << c.frame;
    EXPECT_EQ(ByeOnTransition(*o).has_value(), c.rests) << c.frame;
    EXPECT_EQ(Repairable(*o), c.repairable) << c.frame;
  }
}

}  // namespace
}  // namespace qm::attachjsonl
