/*
 * Checks when and how often an input's callbacks fire while one thread reads a conversation and
 * others send or close it. The first tests use a default gate, so a fake tool child answers the
 * inputs, ignores them or fails and is restarted. The daemon fixture further down keeps an event
 * stream open in a reader thread and sends turns with attachments, which go through the tool or to
 * the daemon's input route. Release and observe calls land in one log, so comparing the whole log
 * checks their order and their number together. Each reader is joined before the conversation it
 * uses is destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/session_attach.h"
#include "desktop/internal/qm/session_attach_test_util.h"
#include "desktop/internal/qm/session_send.h"
#include "internal/cli/localapi/objects.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;

TEST_F(SessionAttachTest, ResultLinesReleaseTheirInputs) {
  // The fake tool puts the number of the line it answers in place of {n}, so the second line gets
  // "line":2 and "input":22.
  tool_.Default(
      {.lines = {kHello},
       .answer_each_line = R"({"v":1,"kind":"result","line":{n},"input":{n}{n},"accepted":true})"});
  auto a = attach(WriteGate());
  Lines lines;
  std::thread reader([&] { a->Read(lines.fn()); });
  Calls calls;
  for (std::string name : {"a", "b", "c"}) {
    ASSERT_TRUE(a->SendRetainedObserved(R"({"kind":"turn","text":")" + name + R"("})",
                                        calls.release(name), calls.observe(name)));
  }
  // Three inputs with two callbacks each make six entries. Closing sooner could release an input
  // that is still waiting, without its observe call.
  ASSERT_TRUE(calls.waitFor(6));
  a->Close();
  reader.join();
  EXPECT_EQ(calls.all(),
            (std::vector<std::string>{"a observed 11 accepted", "a released refused=0",
                                      "b observed 22 accepted", "b released refused=0",
                                      "c observed 33 accepted", "c released refused=0"}));
  // The callbacks ran before the line callback saw the result line.
  EXPECT_EQ(lines.all().size(), 4u);
}

TEST_F(SessionAttachTest, RefusedResultReleasesAsRefused) {
  // The answer carries no "input" field, so the observer is told id 0 together with the refusal.
  tool_.Default({.answer_each_line =
                     R"({"v":1,"kind":"result","line":{n},"accepted":false,"reason":"busy"})"});
  auto a = attach(WriteGate());
  std::thread reader([&] { a->Read([](std::string_view) {}); });
  Calls calls;
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("a"), calls.observe("a")));
  ASSERT_TRUE(calls.waitFor(2));
  a->CloseAndWait();
  reader.join();
  EXPECT_EQ(calls.all(),
            (std::vector<std::string>{"a observed 0 refused", "a released refused=1"}));
}

TEST_F(SessionAttachTest, CloseReleasesWaitingInputsOnceAndRefusesLaterOnes) {
  tool_.Default({.read_input = true});  // reads everything, answers nothing
  auto a = attach(WriteGate());
  std::thread reader([&] { a->Read([](std::string_view) {}); });
  Calls calls;
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("a"), calls.observe("a")));
  // No answer can arrive any more, so the waiting input is released with false. Its observer stays
  // silent, since nobody knows whether it was accepted.
  a->Close();
  // A send after Close fails with ErrCanceled and still calls its own release, so the caller needs
  // no separate clean-up for that case.
  base::Expected<> late = a->SendRetainedObserved("{}", calls.release("late"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
  a->CloseAndWait();
  reader.join();
  EXPECT_EQ(calls.all(),
            (std::vector<std::string>{"a released refused=0", "late released refused=0"}));
}

TEST_F(SessionAttachTest, RestartReleasesInputsOfTheFailedChild) {
  // The first child fails a moment after it started, reading nothing.
  tool_.On(Match::Glob("*--include-notes*"),
           {.delay = 300ms, .err = "Error: unknown flag: --include-notes\n", .exit_code = 1});
  tool_.Default(
      {.answer_each_line = R"({"v":1,"kind":"result","line":{n},"input":5,"accepted":true})"});
  auto a = attach(WriteGate());
  // The next send's own outcome is ignored: the write may succeed or fail depending on how far the
  // dying child has got. Either way "old" must be released once, with false.
  Calls calls;
  (void)a->SendRetainedObserved("{}", calls.release("old"), calls.observe("old"));
  Lines lines;
  std::thread reader([&] { a->Read(lines.fn()); });
  ASSERT_TRUE(calls.waitFor(1));
  auto ctx = base::WithTimeout(base::Context(), 10s).first;
  // The release of "old" alone does not show that a second child exists, so the second invocation
  // is awaited before anything more is sent.
  ASSERT_TRUE(tool_.WaitForInvocations(ctx, 2));
  // Later sends go to the restarted child, numbered afresh.
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("new"), calls.observe("new")));
  // One entry for "old" plus observe and release for "new" make three.
  ASSERT_TRUE(calls.waitFor(3));
  a->Close();
  reader.join();
  EXPECT_EQ(calls.all(),
            (std::vector<std::string>{"old released refused=0", "new observed 5 accepted",
                                      "new released refused=0"}));
  EXPECT_THAT(tool_.InvocationArgs()[1], ::testing::Not(::testing::Contains("--include-notes")));
}

// Opens a conversation on the daemon's follow route for session u1 and keeps Read running in a
// thread, so that a test body only has to send. The session object and the stream header name the
// same uid.
class SessionAttachDaemonSendTest : public SessionAttachTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    daemon_->Serve(
        Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
        Response::Json(200, R"({"metadata":{"uid":"u1"},"status":{"phase":"Running"}})"));
    feed_ = daemon_->ServeWatch(
        Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
        qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u1"}}});
    a_ = attach(Open());
    reader_ = std::thread([this] { a_->Read(lines_.fn()); });
    // Wait up to ten seconds for the first line, so that no test sends before the stream is up.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         lines_.all().empty() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(lines_.all().empty());
  }
  void TearDown() override {
    // Ending the streams lets Read return; joining first would wait on a stream that stays open.
    // TearDown also runs after a fatal failure in SetUp, when the feed or the thread may not exist
    // yet.
    if (feed_) feed_->EndStreams();
    if (reader_.joinable()) reader_.join();
  }

  std::shared_ptr<qmtest::WatchFeed> feed_;
  std::unique_ptr<SessionAttach> a_;
  std::thread reader_;
  Lines lines_;
};

TEST_F(SessionAttachDaemonSendTest, TurnWithLocalFilesGoesThroughTheTool) {
  tool_.On(Match::Prefix({"agentsession", "send"}),
           {.out = "agentsession team/s1: wrote input 7 (turn)\n"});
  Calls calls;
  ASSERT_TRUE(a_->SendRetainedObserved(
      R"({"kind":"turn","text":"hi","attachments":[{"path":"shots/a.png"},{"path":"notes/b.txt"}]})",
      calls.release("t"), calls.observe("t")));
  // The uid comes from the conversation, and the text follows the session name as the last
  // argument.
  EXPECT_THAT(
      tool_.InvocationArgs(),
      ElementsAre(ElementsAre("agentsession", "send", "-n", "team", "--attach", "shots/a.png",
                              "--attach", "notes/b.txt", "--session-uid", "u1", "--", "s1", "hi")));
  // Nothing is awaited here: both callbacks and the result line below are due by the time the send
  // returns.
  EXPECT_EQ(calls.all(),
            (std::vector<std::string>{"t observed 7 accepted", "t released refused=0"}));
  EXPECT_EQ(lines_.all().back(), R"({"v":1,"kind":"result","line":1,"input":7,"accepted":true})");
}

TEST_F(SessionAttachDaemonSendTest, AttachmentWithoutAPathGoesToTheDaemon) {
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", "u1"))),
                 Response::Json(200, R"({"input":3})"));
  const std::string line =
      R"({"kind":"turn","text":"hi","attachments":[{"path":"/a"},{"id":"x"}]})";
  ASSERT_TRUE(a_->SendRetainedObserved(line));
  EXPECT_TRUE(tool_.Invocations().empty());
  std::vector<qmtest::RecordedRequest> reqs = daemon_->Requests();
  // One attachment without a path is enough to keep the tool out of it, and the daemon gets the
  // line unchanged.
  EXPECT_EQ(reqs.back().body, line);
  EXPECT_EQ(reqs.back().target, localapi::AgentSessionInput("team", "s1", "u1").Target);
}

TEST_F(SessionAttachDaemonSendTest, SendWhoseFateIsUnknown) {
  // Ended while the tool runs (a deadline ends it the same way).
  tool_.On(Match::Prefix({"agentsession", "send"}), {.delay = 30s});
  // Close only once the tool is running: the input may or may not have been written by then, so
  // the send has to report an unknown outcome instead of a refusal.
  std::thread closer([&] {
    auto ctx = base::WithTimeout(base::Context(), 10s).first;
    tool_.WaitForInvocations(ctx, 1);
    a_->Close();
  });
  base::Expected<> sent =
      a_->SendRetainedObserved(R"({"kind":"turn","text":"","attachments":[{"path":"/a"}]})");
  closer.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sendStatusReason(sent.error()), "SessionSendUnknown");
}

TEST_F(SessionAttachDaemonSendTest, RefusedAndUnreadableToolSends) {
  // The message text is the last argument, so each glob picks its answer by how the command line
  // ends.
  tool_.On(
      Match::Glob("* refuse"),
      {.err = "qm: warning: slow\nthe agent is busy\nThe message was not sent.\n", .exit_code = 1});
  tool_.On(Match::Glob("* crash"), {.err = "boom\n", .exit_code = 1});
  tool_.On(Match::Glob("* quiet"), {.out = "done\n"});
  auto send = [&](std::string text) {
    return a_->SendRetainedObserved(R"({"kind":"turn","text":")" + text +
                                    R"(","attachments":[{"path":"/a"}]})");
  };
  base::Expected<> refused = send("refuse");
  ASSERT_FALSE(refused);
  // Only the reason is left of the three lines; the warning and the closing sentence are dropped.
  EXPECT_EQ(refused.error().Text(), "the agent is busy");
  base::Expected<> crashed = send("crash");
  ASSERT_FALSE(crashed);
  EXPECT_TRUE(base::Is(crashed.error(), sendUnknownError()));
  // Exit status 0 is not enough: "done" names no written input, so the outcome is unknown.
  base::Expected<> quiet = send("quiet");
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(base::Is(quiet.error(), sendUnknownError()));
}

}  // namespace
}  // namespace qm
