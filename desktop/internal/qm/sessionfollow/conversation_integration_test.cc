/*
 * Runs whole conversations against a fake daemon and checks the exact lines delivered and the
 * refusal returned. Most tests serve the state read and the follow stream first, then open a
 * Conversation and read it into a Lines collector; the routes have to be in place before the open.
 * A conversation that ends normally gives a hello line, then any frames, then a bye line with a
 * reason. In the refusals tested here Read returns a message and no line is delivered at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/sessionfollow/conversation_test_util.h"

namespace qm::sessionfollow {
namespace {

using namespace std::chrono_literals;
using namespace testutil;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;

// The follow stream holds an event, yet no frame for it is expected: a session whose state read
// says Done gives just hello and bye, and the refusal message stays empty.
TEST_F(ConversationTest, RestingSessionGivesTheRestedPair) {
  serveState("u1", "Done");
  serveFollow("u1", {SseStep::Event(event(1, 1))});
  auto conv = open(cfg());
  Lines lines;
  Refusal r = conv->Read(lines.fn());
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(lines.all(),
            (std::vector<std::string>{kHelloU1, R"({"v":1,"kind":"bye","reason":"rested"})"}));
}

TEST_F(ConversationTest, TailUnavailable) {
  // Served by hand because serveFollow can only answer with a stream, and this test needs a 503.
  // Both blocks below share the route; they differ in the phase the state read gives.
  daemon_->Serve(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", true, false, false))),
      Response::Status(503, "SessionTailUnavailable", "the live tail is not available"));
  {  // At rest: the rested pair, read-only.
    serveState("u1", "Stopped");
    auto conv = open(cfg("u1", true));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message, "");
    // A read-only hello carries no inputKinds, so kHelloU1 does not fit and the line is spelled
    // out.
    EXPECT_EQ(lines.all(),
              (std::vector<std::string>{
                  R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1"})",
                  R"({"v":1,"kind":"bye","reason":"rested"})"}));
  }
  {  // Running: the refusal.
    serveState("u1", "Running");
    auto conv = open(cfg("u1", true));
    Lines lines;
    Refusal r = conv->Read(lines.fn());
    // The message is the daemon's own 503 text behind a prefix, and Reason is the daemon's reason
    // unchanged.
    EXPECT_EQ(r.Message, "agentsession logs: the live tail is not available");
    EXPECT_EQ(r.Reason, "SessionTailUnavailable");
    EXPECT_TRUE(lines.all().empty());
  }
}

TEST_F(ConversationTest, ReplacedSessionRefusals) {
  {
    // The state read agrees with the pinned u1 but the stream's header names u2, so the refusal
    // says the session was replaced while the stream was opening.
    serveState("u1", "Running");
    serveFollow("u2", {});
    auto conv = open(cfg("u1"));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message,
              "agentsession attach team/s1: this session was replaced while its live stream was "
              "opening; reopen it from the session list.");
    EXPECT_TRUE(lines.all().empty());
  }
  {
    // The other way round: the stream matches the pin and the state read does not, which gives the
    // "before it could be opened" sentence.
    serveState("u2", "Running");
    serveFollow("u1", {});
    auto conv = open(cfg("u1"));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message,
              "agentsession attach team/s1: this session was replaced before it could be opened; "
              "reopen it from the session list.");
    EXPECT_TRUE(lines.all().empty());
  }
}

TEST_F(ConversationTest, UnpinnedHelloNamesTheSession) {
  {  // The stream's header names it.
    // With no uid pinned, the hello has to take it from the daemon. The two sources disagree on
    // purpose: u9 in the hello shows that the header wins over the state read.
    serveState("u7", "Running");
    serveFollow("u9", {SseStep::End()});
    auto conv = open(cfg(""));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message, "");
    ASSERT_EQ(lines.all().size(), 2u);
    EXPECT_NE(lines.all()[0].find(R"("uid":"u9")"), std::string::npos) << lines.all()[0];
    EXPECT_EQ(lines.all()[1], R"({"v":1,"kind":"bye","reason":"stream-ended"})");
  }
  {  // Else the state read does.
    serveState("u7", "Running");
    // An empty uid makes serveFollow leave the header out, so u7 from the state read is the only
    // name left.
    serveFollow("", {SseStep::End()});
    auto conv = open(cfg(""));
    Lines lines;
    conv->Read(lines.fn());
    ASSERT_FALSE(lines.all().empty());
    EXPECT_NE(lines.all()[0].find(R"("uid":"u7")"), std::string::npos) << lines.all()[0];
  }
  {  // With neither, no hello without a uid is made up.
    serveState("", "Running");
    serveFollow("", {SseStep::End()});
    auto conv = open(cfg(""));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message,
              "agentsession attach team/s1: the daemon did not name the session it opened; "
              "reopen it from the session list.");
    EXPECT_TRUE(lines.all().empty());
  }
}

TEST_F(ConversationTest, RepairedGapWithoutDuplicates) {
  serveState("u1", "Running");
  // The page asked for starts after run 1, seq 1, the position the gap below names. Its answer
  // still repeats event 1/1 and holds a note without a position; neither may show up among the
  // recovered frames.
  daemon_->Serve(
      Route::Exact("GET", pathOf(localapi::AgentSessionTranscriptAfter("team", "s1", 1, 1, 500))),
      Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1, 1) + "," +
                              event(1, 2) + R"(,{"note":{"text":"n"}},)" + event(1, 3) +
                              R"(],"next":{"run":1,"seq":3}})"));
  const std::string gap = R"({"gap":{"cause":"sink-truncated","afterRun":1,"afterSeq":1}})";
  // After the gap the stream sends 1/2, which the repair has already delivered, so it must not
  // come twice. The expected order is 1/1, the gap with its two recovered positions, 1/2 and 1/3
  // marked recovered, then 1/4 from the stream without the mark.
  serveFollow("u1", {SseStep::Event(event(1, 1)), SseStep::Event(gap), SseStep::Event(event(1, 2)),
                     SseStep::Event(event(1, 4)), SseStep::End()});
  auto conv = open(cfg());
  Lines lines;
  conv->Read(lines.fn());
  // The first page names a cursor after the start, the second (the same
  // route, the same answer) does not move on: the walk is complete.
  EXPECT_EQ(
      lines.all(),
      (std::vector<std::string>{
          kHelloU1,
          R"({"v":1,"kind":"frame","frame":)" + event(1, 1) + "}",
          R"({"v":1,"kind":"frame","frame":)" + gap +
              R"(,"recovery":{"state":"complete","frames":2,"positions":[{"run":1,"seq":2,"stream":"event"},{"run":1,"seq":3,"stream":"event"}]}})",
          R"({"v":1,"kind":"frame","frame":)" + event(1, 2) + R"(,"recovered":true})",
          R"({"v":1,"kind":"frame","frame":)" + event(1, 3) + R"(,"recovered":true})",
          R"({"v":1,"kind":"frame","frame":)" + event(1, 4) + "}",
          R"({"v":1,"kind":"bye","reason":"stream-ended"})",
      }));
}

TEST_F(ConversationTest, RestingTransitionEndsTheStream) {
  serveState("u1", "Running");
  const std::string running = R"({"transition":{"run":1,"seq":1,"lifecycle":"running"}})";
  const std::string finished = R"({"transition":{"run":1,"seq":2,"lifecycle":"finished"}})";
  // Event 1/9 comes after the finished transition and must not be delivered: that transition ends
  // the conversation as rested, although the state read still says Running.
  serveFollow("u1",
              {SseStep::Event(running), SseStep::Event(finished), SseStep::Event(event(1, 9))});
  auto conv = open(cfg());
  Lines lines;
  conv->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             kHelloU1,
                             R"({"v":1,"kind":"frame","frame":)" + running + "}",
                             R"({"v":1,"kind":"frame","frame":)" + finished + "}",
                             R"({"v":1,"kind":"bye","reason":"rested"})",
                         }));
}

TEST_F(ConversationTest, SilentStreamEnds) {
  serveState("u1", "Running");
  // The script has neither events nor an End step, so it is the Liveness limit that has to end the
  // read.
  serveFollow("u1", {});
  Config c = cfg();
  // Half a second keeps the test short. Running into the limit counts as an ended stream, with
  // hello and bye both delivered.
  c.Liveness = 500ms;
  auto conv = open(c);
  Lines lines;
  conv->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             kHelloU1, R"({"v":1,"kind":"bye","reason":"stream-ended"})"}));
}

TEST_F(ConversationTest, ReadOnlyRefusesInput) {
  serveState("u1", "Running");
  serveFollow("u1", {});
  auto conv = open(cfg("u1", true));
  // Sent without any Read before it. The request count below shows that the refused input never
  // went to the daemon, and that Open had not read the state either.
  base::Expected<> sent = conv->SendObserved("{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "this session is read-only");
  EXPECT_EQ(daemon_->RequestCount(), 1u);  // the follow request alone
}

TEST_F(ConversationTest, NoAnswerToTheFollowRequestIsAnError) {
  // Calls Open directly because the fixture's open() expects success and would fail the test.
  auto conv = Conversation::Open(base::Context::Background(), cfg());
  ASSERT_FALSE(conv);  // the fake has no follow route: 404 from no route
  EXPECT_TRUE(base::Is(conv.error(), apiread::ErrNotSent)) << conv.error().Text();
}

}  // namespace
}  // namespace qm::sessionfollow
