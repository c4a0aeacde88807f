#include "desktop/internal/qm/sessionfollow/conversation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::sessionfollow {
namespace {

using namespace std::chrono_literals;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;

std::string pathOf(const localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

std::string sessionDoc(std::string_view uid, std::string_view phase) {
  return R"({"kind":"AgentSession","metadata":{"name":"s1","namespace":"team","uid":")" +
         std::string(uid) + R"("},"status":{"phase":")" + std::string(phase) + R"("}})";
}

std::string event(int run, int seq) {
  return R"({"event":{"run":)" + std::to_string(run) + R"(,"seq":)" + std::to_string(seq) + "}}";
}

// Collects the lines a conversation delivers.
struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  LineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      got.emplace_back(l);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return got;
  }
  // Waits (generously) until n lines have come.
  bool waitFor(std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (all().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(started) << started.error().Text();
    daemon_ = std::move(*started);
  }

  Config cfg(std::string uid = "u1", bool readOnly = false) {
    return Config{.Socket = daemon_->SocketPath(),
                  .Namespace = "team",
                  .Name = "s1",
                  .UID = std::move(uid),
                  .ReadOnly = readOnly,
                  .AnswerLost = "the answer was lost"};
  }
  void serveState(std::string_view uid, std::string_view phase) {
    daemon_->Serve(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                   Response::Json(200, sessionDoc(uid, phase)));
  }
  std::shared_ptr<qmtest::WatchFeed> serveFollow(std::string uid, std::vector<SseStep> steps) {
    qmtest::WatchScript script{.steps = std::move(steps)};
    if (!uid.empty()) script.headers.push_back({std::string(qmtest::kSessionUIDHeader), uid});
    return daemon_->ServeWatch(
        Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, false, false))),
        std::move(script));
  }
  std::unique_ptr<Conversation> open(Config c) {
    auto conv = Conversation::Open(base::Context::Background(), std::move(c));
    EXPECT_TRUE(conv) << (conv ? "" : conv.error().Text());
    return conv ? std::move(*conv) : nullptr;
  }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
};

const std::string kHelloU1 =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";

TEST_F(ConversationTest, RestingSessionGivesTheRestedPair) {
  serveState("u1", "Done");
  serveFollow("u1", {SseStep::Event(event(1, 1))});
  auto conv = open(cfg());
  Lines lines;
  Refusal r = conv->Read(lines.fn());
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHelloU1, R"({"v":1,"kind":"bye","reason":"rested"})"}));
}

TEST_F(ConversationTest, TailUnavailable) {
  daemon_->Serve(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", true, false, false))),
      Response::Status(503, "SessionTailUnavailable", "the live tail is not available"));
  {  // At rest: the rested pair, read-only.
    serveState("u1", "Stopped");
    auto conv = open(cfg("u1", true));
    Lines lines;
    EXPECT_EQ(conv->Read(lines.fn()).Message, "");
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
    EXPECT_EQ(r.Message, "agentsession logs: the live tail is not available");
    EXPECT_EQ(r.Reason, "SessionTailUnavailable");
    EXPECT_TRUE(lines.all().empty());
  }
}

TEST_F(ConversationTest, ReplacedSessionRefusals) {
  {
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
  daemon_->Serve(
      Route::Exact("GET", pathOf(localapi::AgentSessionTranscriptAfter("team", "s1", 1, 1, 500))),
      Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1, 1) + "," +
                              event(1, 2) + R"(,{"note":{"text":"n"}},)" + event(1, 3) +
                              R"(],"next":{"run":1,"seq":3}})"));
  const std::string gap = R"({"gap":{"cause":"sink-truncated","afterRun":1,"afterSeq":1}})";
  serveFollow("u1", {SseStep::Event(event(1, 1)), SseStep::Event(gap),
                     SseStep::Event(event(1, 2)), SseStep::Event(event(1, 4)), SseStep::End()});
  auto conv = open(cfg());
  Lines lines;
  conv->Read(lines.fn());
  // The first page names a cursor after the start, the second (the same
  // route, the same answer) does not move on: the walk is complete.
  EXPECT_EQ(lines.all(),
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
  serveFollow("u1", {SseStep::Event(running), SseStep::Event(finished),
                     SseStep::Event(event(1, 9))});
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
  serveFollow("u1", {});
  Config c = cfg();
  c.Liveness = 500ms;
  auto conv = open(c);
  Lines lines;
  conv->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             kHelloU1, R"({"v":1,"kind":"bye","reason":"stream-ended"})"}));
}

TEST_F(ConversationTest, ResultsAreNumberedInOrder) {
  serveState("u1", "Running");
  auto feed = serveFollow("u1", {});
  int next = 10;
  std::mutex mu;
  daemon_->Handle(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                  [&](const qmtest::RecordedRequest&) {
                    std::lock_guard lock(mu);
                    return Response::Json(200, R"({"input":)" + std::to_string(++next) + "}");
                  });
  auto conv = open(cfg());
  Lines lines;
  std::thread reader([&] { conv->Read(lines.fn()); });
  ASSERT_TRUE(lines.waitFor(1));  // the hello
  std::vector<std::pair<std::int64_t, bool>> observed;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conv->SendObserved(R"({"kind":"turn","text":"hi"})",
                                   [&](std::int64_t id, bool ok) { observed.emplace_back(id, ok); }));
  }
  feed->EndStreams();
  reader.join();
  EXPECT_EQ(observed, (std::vector<std::pair<std::int64_t, bool>>{{11, true}, {12, true}, {13, true}}));
  std::vector<std::string> got = lines.all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], R"({"v":1,"kind":"result","line":1,"input":11,"accepted":true})");
  EXPECT_EQ(got[2], R"({"v":1,"kind":"result","line":2,"input":12,"accepted":true})");
  EXPECT_EQ(got[3], R"({"v":1,"kind":"result","line":3,"input":13,"accepted":true})");
  // After Read has returned no input is taken.
  base::Expected<> late = conv->SendObserved("{}");
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
}

TEST_F(ConversationTest, SendFailuresAndRefusals) {
  serveState("u1", "Running");
  auto feed = serveFollow("u1", {});
  auto conv = open(cfg());
  Lines lines;
  std::thread reader([&] { conv->Read(lines.fn()); });
  ASSERT_TRUE(lines.waitFor(1));
  // The daemon refuses: a result line, not an error.
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                 Response::Status(409, "Busy", "the agent is busy"));
  ASSERT_TRUE(conv->SendObserved("{}"));
  // The answer is lost: the configured reason.
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  ASSERT_TRUE(conv->SendObserved("{}"));
  // Another way of sending that fails makes no line and uses no number.
  ASSERT_FALSE(conv->SendWith([](const base::Context&) -> base::Expected<api::SessionInputResult> {
    return base::Fail("not sent");
  }));
  ASSERT_TRUE(conv->SendWith([](const base::Context&) -> base::Expected<api::SessionInputResult> {
    return api::SessionInputResult{.Input = 8, .Joined = 5};
  }));
  feed->EndStreams();
  reader.join();
  std::vector<std::string> got = lines.all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], R"({"v":1,"kind":"result","line":1,"accepted":false,"reason":"the agent is busy"})");
  EXPECT_EQ(got[2], R"({"v":1,"kind":"result","line":2,"accepted":false,"reason":"the answer was lost"})");
  EXPECT_EQ(got[3], R"({"v":1,"kind":"result","line":3,"input":8,"joined":5,"accepted":true})");
}

TEST_F(ConversationTest, ReadOnlyRefusesInput) {
  serveState("u1", "Running");
  serveFollow("u1", {});
  auto conv = open(cfg("u1", true));
  base::Expected<> sent = conv->SendObserved("{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "this session is read-only");
  EXPECT_EQ(daemon_->RequestCount(), 1u);  // the follow request alone
}

TEST_F(ConversationTest, NoAnswerToTheFollowRequestIsAnError) {
  auto conv = Conversation::Open(base::Context::Background(), cfg());
  ASSERT_FALSE(conv);  // the fake has no follow route: 404 from no route
  EXPECT_TRUE(base::Is(conv.error(), apiread::ErrNotSent)) << conv.error().Text();
}

}  // namespace
}  // namespace qm::sessionfollow
