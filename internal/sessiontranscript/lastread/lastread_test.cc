/*
 * Checks the backward walk, the rendering and the frame positions against hand-made data, with no
 * real transcript store. The ReadLast tests feed scripted pages through ScriptedFetch and compare
 * both the resulting window and the cursors and limits that were asked for. The Render tests build
 * a Window directly and compare the exact text of both outputs. The last test calls FramePosition
 * on single frames, including malformed ones.
 */
#include "internal/sessiontranscript/lastread/lastread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::lastread {
namespace {

using ::testing::ElementsAre;
using Position = api::AgentSessionTranscriptPosition;
using Page = api::AgentSessionTranscript;

// The text is compared byte for byte after rendering, so the key order and the lack of spaces
// matter.
std::string Event(std::uint64_t run, std::uint64_t seq) {
  return "{\"event\":{\"run\":" + std::to_string(run) + ",\"seq\":" + std::to_string(seq) + "}}";
}

// A page of frames run 1, seq from..to, whose older neighbour ends at
// previous.
Page EventsPage(std::uint64_t from, std::uint64_t to, std::optional<Position> previous,
                std::string uid = "u1") {
  Page p{.Session = {.UID = std::move(uid)}, .Previous = previous, .Direction = "backward"};
  // A from above to gives a page with no frames, as EventsPage(1, 0, ...) does for the slack test.
  for (std::uint64_t s = from; s <= to; ++s) p.Frames.push_back({Event(1, s)});
  return p;
}

// Answers the scripted pages in order and records what was asked.
struct ScriptedFetch {
  std::vector<base::Expected<Page>> pages{};
  std::vector<std::pair<Position, int>> asked{};

  Fetch AsFetch() {
    // Captures this, so the ScriptedFetch must stay alive and in place while the Fetch is in use.
    return [this](const base::Context&, const Position& before,
                  int limit) -> base::Expected<Page> {
      // Recorded before the bounds check, so the newest entry's index is the page to answer with,
      // and one fetch too many is both counted and turned into an error.
      asked.emplace_back(before, limit);
      if (asked.size() > pages.size()) return base::Fail(base::Error("no more pages scripted"));
      return pages[asked.size() - 1];
    };
  }
};

TEST(ReadLastTest, WalksPagesBackwardsUntilEnoughFrames) {
  ScriptedFetch f{.pages = {EventsPage(7, 10, Position{1, 7}), EventsPage(3, 6, Position{1, 3}),
                            EventsPage(1, 2, Position{1, 1})}};
  auto window = ReadLast(base::Context::Background(), f.AsFetch(), {}, 10, "u1");
  ASSERT_TRUE(window.has_value()) << window.error().Text();
  // Each cursor is the Previous of the page before it, and each limit is what is still needed: 10,
  // then 10 - 4 = 6, then 6 - 4 = 2.
  EXPECT_THAT(f.asked, ElementsAre(std::pair{Position{}, 10}, std::pair{Position{1, 7}, 6},
                                   std::pair{Position{1, 3}, 2}));
  std::vector<std::string> want;
  for (std::uint64_t s = 1; s <= 10; ++s) want.push_back(Event(1, s));
  EXPECT_EQ(window->Frames, want);
  // The tenth frame ends the walk, so Previous stays set for reading on from there, and nothing is
  // blocked because the window is full.
  EXPECT_EQ(window->Page, (PageRecord{.Previous = Position{1, 1}, .Direction = "backward"}));
  EXPECT_FALSE(window->Forward.has_value());
}

TEST(ReadLastTest, HowTheWalkEnds) {
  struct Case {
    std::string name;
    Position before;
    int n;
    std::vector<base::Expected<Page>> pages;
    std::size_t fetches;
    std::size_t frames;
    PageRecord page;
  };
  // Two frames satisfy the n of 2 in its case, so Blocked in the page record can come only from
  // the page's own flag.
  Page blocked = EventsPage(5, 6, std::nullopt);
  blocked.Blocked = true;
  // The first and third cases stop on a previous that cannot lead further back: they hold 2 of 5
  // frames without reaching the beginning, hence Blocked. The second is just as short, but having
  // no previous marks the beginning, so it is not blocked.
  const std::vector<Case> cases = {
      {"a previous not earlier than the cursor", Position{1, 20}, 5,
       {EventsPage(18, 19, Position{1, 20})}, 1, 2,
       PageRecord{.Previous = Position{1, 20}, .Blocked = true, .Direction = "backward"}},
      {"the beginning, short of n", {}, 5, {EventsPage(1, 2, std::nullopt)}, 1, 2,
       PageRecord{.Direction = "backward"}},
      {"a previous at the zero position", {}, 5, {EventsPage(1, 2, Position{})}, 1, 2,
       PageRecord{.Previous = Position{}, .Blocked = true, .Direction = "backward"}},
      {"a page that says part is unreadable", {}, 2, {blocked}, 1, 2,
       PageRecord{.Blocked = true, .Direction = "backward"}},
      {"n of 0", {}, 0, {}, 0, 0, PageRecord{.Direction = "backward"}},
      {"n below 0", {}, -3, {}, 0, 0, PageRecord{.Direction = "backward"}},
  };
  for (const Case& c : cases) {
    ScriptedFetch f{.pages = c.pages};
    // An empty wantUID turns the session check off.
    auto window = ReadLast(base::Context::Background(), f.AsFetch(), c.before, c.n, "");
    ASSERT_TRUE(window.has_value()) << c.name << ": " << window.error().Text();
    EXPECT_EQ(f.asked.size(), c.fetches) << c.name;
    EXPECT_EQ(window->Frames.size(), c.frames) << c.name;
    EXPECT_EQ(window->Page, c.page) << c.name;
  }
}

TEST(ReadLastTest, StopsAfterNPlusSlackPagesOfNothing) {
  ScriptedFetch f;
  // Fifty pages, each with an earlier previous than the last, so neither the script's end nor a
  // stuck cursor can stop the walk before the page limit does.
  for (std::uint64_t s = 100; s > 50; --s) {
    Page empty = EventsPage(1, 0, Position{1, s});
    f.pages.push_back(empty);
  }
  auto window = ReadLast(base::Context::Background(), f.AsFetch(), {}, 3, "");
  ASSERT_TRUE(window.has_value());
  // 3 + 16 = 19 fetches, well under the 50 scripted.
  EXPECT_EQ(f.asked.size(), 3u + pageSlack);
  EXPECT_TRUE(window->Page.Blocked);
}

TEST(ReadLastTest, ForwardStoreGivesItsFirstFrames) {
  // The Previous given here must not survive: the expected page record below has none.
  Page forward = EventsPage(1, 3, Position{1, 9});
  forward.Direction = "forward";
  forward.Session.TranscriptStore = "archive";
  ScriptedFetch f{.pages = {forward}};
  auto window = ReadLast(base::Context::Background(), f.AsFetch(), {}, 10, "u1");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(window->Frames.size(), 3u);
  EXPECT_EQ(window->Forward, (ForwardAnswer{"archive", 3}));
  // Three frames of the ten wanted, yet not blocked, because a forward answer counts as having
  // reached the beginning.
  EXPECT_EQ(window->Page, (PageRecord{.Direction = "forward"}));

  std::string out, err;
  ASSERT_TRUE(window->Render(StringWriter(out), StringWriter(err), true, true, true));
  EXPECT_EQ(err,
            "agentsession transcript: this session's transcript store (archive) cannot be read "
            "from its end, so these are the FIRST 3 frames rather than the last\n");
  // With previous and blocked both empty, direction is the only key left in the page line.
  EXPECT_THAT(out, ::testing::EndsWith("{\"page\":{\"direction\":\"forward\"}}\n"));
}

TEST(ReadLastTest, ForwardPageAfterBackwardPagesKeepsWhatWasHeld) {
  Page forward = EventsPage(1, 3, std::nullopt);
  forward.Direction = "forward";
  ScriptedFetch f{.pages = {EventsPage(8, 9, Position{1, 8}), forward}};
  auto window = ReadLast(base::Context::Background(), f.AsFetch(), {}, 10, "");
  ASSERT_TRUE(window.has_value());
  // The window keeps frames 8 and 9 from the end; joining frames 1 to 3 to them would hide the
  // hole between.
  EXPECT_THAT(window->Frames, ElementsAre(Event(1, 8), Event(1, 9)));
  // The page names no store, so the default store's name is expected.
  EXPECT_EQ(window->Forward, (ForwardAnswer{"box", 3}));
  EXPECT_FALSE(window->Page.Blocked);
}

TEST(ReadLastTest, ReplacedSessionAndFetchErrors) {
  // The first page matches and the second does not, which shows that the UID is checked on later
  // pages too and that frames already held are not returned.
  ScriptedFetch replaced{.pages = {EventsPage(5, 6, Position{1, 5}),
                                   EventsPage(3, 4, Position{1, 3}, "u2")}};
  auto window = ReadLast(base::Context::Background(), replaced.AsFetch(), {}, 10, "u1");
  ASSERT_FALSE(window.has_value());
  EXPECT_TRUE(base::Is(window.error(), ErrReplaced));

  const base::Error refused("refused by the daemon");
  // The failure comes after a good page, so the error must win over the frames held by then.
  ScriptedFetch failing{.pages = {EventsPage(5, 6, Position{1, 5}), base::Fail(refused)}};
  window = ReadLast(base::Context::Background(), failing.AsFetch(), {}, 10, "u1");
  ASSERT_FALSE(window.has_value());
  EXPECT_TRUE(base::Is(window.error(), refused));
}

TEST(ReadLastTest, MergesInputRecordsInTheOrderRead) {
  Page newer = EventsPage(3, 4, Position{1, 3});
  // Input 2 is in both pages, so the merge has a duplicate to drop.
  newer.InputRecord = api::AgentSessionTranscriptInputRecord{.Inputs = {{2}}, .Turns = {{1, 3}}};
  Page older = EventsPage(1, 2, std::nullopt);
  older.InputRecord = api::AgentSessionTranscriptInputRecord{.Inputs = {{1}, {2}}};
  ScriptedFetch f{.pages = {newer, older}};
  auto window = ReadLast(base::Context::Background(), f.AsFetch(), {}, 4, "");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(window->InputRecord.has_value());
  // Inputs keep the order in which the pages were read, newest page first, with the repeated 2
  // kept once.
  EXPECT_THAT(window->InputRecord->Inputs,
              ElementsAre(api::AgentSessionTranscriptInput{2}, api::AgentSessionTranscriptInput{1}));
}

TEST(RenderTest, FramesWithGapsInputsAndPageRecord) {
  // The frames sit at {2, 4}, {2, 0}, {2, 6} and the zero position, so the list holds a transition
  // that sorts below its neighbour and a frame with no position at all.
  Window w{
      .Frames = {Event(2, 4), "{\"transition\":{\"run\":2}}", Event(2, 6), "{\"plain\":true}"},
      .Gaps = {{{2, 5}, {2, 5}, 1}, {{2, 7}, {2, 9}, 3}},
      .InputRecord = api::AgentSessionTranscriptInputRecord{.Inputs = {{4}},
                                                            .Turns = {{2, 6, "ana", {}}}},
      .Page = {.Previous = Position{2, 4}, .Direction = "backward"},
  };
  std::string out, err;
  ASSERT_TRUE(w.Render(StringWriter(out), StringWriter(err), true, true, true));
  // The gap at {2, 5} waits past the transition and comes just before {2, 6}. The gap ending at
  // {2, 9} is released by no frame, not even the plain one, and so follows the last.
  EXPECT_EQ(out,
            "{\"input\":{\"id\":4}}\n"
            "{\"turn\":{\"run\":2,\"seq\":6,\"sender\":\"ana\"}}\n" +
                Event(2, 4) + "\n{\"transition\":{\"run\":2}}\n"
                "{\"gap\":{\"from\":{\"run\":2,\"seq\":5},\"to\":{\"run\":2,\"seq\":5},\"frames\":1}}\n" +
                Event(2, 6) +
                "\n{\"plain\":true}\n"
                "{\"gap\":{\"from\":{\"run\":2,\"seq\":7},\"to\":{\"run\":2,\"seq\":9},\"frames\":3}}\n"
                "{\"page\":{\"previous\":{\"run\":2,\"seq\":4},\"direction\":\"backward\"}}\n");
  // The gaps went to out, so they must not be told a second time as notices.
  EXPECT_EQ(err, "");

  out.clear();
  w.Blocked = true;
  // Without includeGaps the same two gaps move to err as sentences, one for a single position and
  // one for a range.
  ASSERT_TRUE(w.Render(StringWriter(out), StringWriter(err), false, false, false));
  EXPECT_EQ(out, Event(2, 4) + "\n{\"transition\":{\"run\":2}}\n" + Event(2, 6) +
                     "\n{\"plain\":true}\n");
  EXPECT_EQ(err,
            "agentsession transcript: 1 frame(s) missing from the record at run 2 seq 5: the "
            "transcript declares them and does not carry them, so they will not arrive\n"
            "agentsession transcript: 3 frame(s) missing from the record between run 2 seq 7 and "
            "9: the transcript declares them and does not carry them, so they will not arrive\n"
            "agentsession transcript: part of this record could not be read, so what is printed "
            "above this line is missing the start of the conversation\n");

  err.clear();
  // With the gaps gone, the blocked notice is the only text left for err.
  w.Gaps.clear();
  w.Page.Direction = "forward";
  ASSERT_TRUE(w.Render(StringWriter(out), StringWriter(err), true, false, false));
  EXPECT_EQ(err,
            "agentsession transcript: part of this record could not be read, so what is printed "
            "above this line stops short of the end of the conversation\n");
}

TEST(RenderTest, StopsAtABadFrameOrAFailedWrite) {
  // The bad frame sits in the middle: the one before it has already been written when the error
  // comes back, and the one after it is never reached.
  Window w{.Frames = {Event(1, 1), "{not json", Event(1, 3)}};
  std::string out, err;
  EXPECT_FALSE(w.Render(StringWriter(out), StringWriter(err), true, false, false));
  EXPECT_EQ(out, Event(1, 1) + "\n");

  int writes = 0;
  const base::Error full("disk full");
  Writer failing = [&](std::string_view) -> base::Expected<> {
    ++writes;
    return base::Fail(full);
  };
  // Has both a gap and Blocked set, so that there are notices to fail in the last check.
  Window ok{.Frames = {Event(1, 1), Event(1, 2)}, .Gaps = {{{1, 5}, {1, 6}, 2}}, .Blocked = true};
  auto rendered = ok.Render(failing, StringWriter(err), false, true, false);
  ASSERT_FALSE(rendered);
  EXPECT_TRUE(base::Is(rendered.error(), full));
  // The rendering stops at the first failed write, without trying the newline that belongs to the
  // frame.
  EXPECT_EQ(writes, 1);
  // Failures of the notices are not failures of the rendering.
  EXPECT_TRUE(ok.Render(StringWriter(out), failing, false, true, false));
}

TEST(FramePositionTest, Table) {
  struct Case {
    std::string frame;
    Position want;
  };
  // A run of 0 becomes 1. An event that is null is not an object, so the transition is used, while
  // an event object wins over a transition. Keys nested deeper, under data or x, are ignored. The
  // -1 and the 2.5 both read as 0, which gives {1, 0}.
  const Case cases[] = {
      {Event(3, 7), {3, 7}},
      {"{\"event\":{\"run\":0,\"seq\":4}}", {1, 4}},
      {"{\"transition\":{\"run\":5,\"seq\":9}}", {5, 0}},
      {"{\"transition\":{}}", {1, 0}},
      {"{\"event\":null,\"transition\":{\"run\":2}}", {2, 0}},
      {"{\"event\":{\"run\":2,\"seq\":3},\"transition\":{\"run\":9}}", {2, 3}},
      {"{\"data\":{\"event\":{\"run\":9,\"seq\":9}}}", {}},
      {"[1,2]", {}},
      {"{\"event\":{\"run\":-1,\"seq\":2.5,\"x\":{\"run\":9}}}", {1, 0}},
  };
  for (const Case& c : cases) {
    auto got = FramePosition(c.frame);
    ASSERT_TRUE(got.has_value()) << c.frame;
    EXPECT_EQ(*got, c.want) << c.frame;
  }
  // An object cut short, two values in one text, and arrays whose brackets balance, so that only
  // their depth can be the reason to refuse them.
  EXPECT_FALSE(FramePosition("{").has_value());
  EXPECT_FALSE(FramePosition("{} {}").has_value());
  EXPECT_FALSE(FramePosition(std::string(2000, '[') + std::string(2000, ']')).has_value());
}

}  // namespace
}  // namespace qm::lastread
