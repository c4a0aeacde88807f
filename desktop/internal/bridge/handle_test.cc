/*
 * Drives an App with raw JSON envelopes and checks the two things a page call leaves behind: the
 * resolve script and the log lines. Decoding and the arrival line happen on the calling thread,
 * but the call itself runs in a spawned task. Tests therefore wait for a script, a log line or a
 * quit before they look at what that task did. To show that something did not happen they close
 * the App first, since Close waits for running calls and a late answer would already be recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Waits (bounded) for a log line; the page-call task writes it after
// dispatch, so it marks that the call has run.
bool waitForLine(const qmtest::LogCapture& log, const std::string& line) {
  // The steady clock does not jump when the system time is changed, so the bound holds.
  const auto until = std::chrono::steady_clock::now() + kTestWait;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<std::string> lines = log.Lines();
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Each payload names an unknown call, so the exact script can be compared, and each case gets its
// own App so scripts cannot mix. Key case does not matter, and absent args or an absent name still
// reach dispatch and are answered as a failure.
TEST(HandleTest, AnswersEachCallWithItsResolveScript) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown name", R"({"id":1,"fn":"noSuchCall","args":[]})",
       R"(window.__qmResolve(1,false,"unknown bridge function \"noSuchCall\""))"},
      {"keys without case", R"({"ID":2,"FN":"nope"})",
       R"(window.__qmResolve(2,false,"unknown bridge function \"nope\""))"},
      {"hostile name is escaped for script", R"({"id":3,"fn":"</script>&\u2028"})",
       // The name is quoted first (U+2028 becomes \u2028 there), then written
       // as JSON and made safe for script.
       R"(window.__qmResolve(3,false,"unknown bridge function \"\u003c/script\u003e\u0026\\u2028\""))"},
      {"empty name", R"({"id":4})",
       R"(window.__qmResolve(4,false,"unknown bridge function \"\""))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app->Handle(c.payload);
    EXPECT_THAT(t.host.WaitScripts(1), ::testing::ElementsAre(c.want));
  }
}

TEST(HandleTest, GetStateAnswersTheWholeDocument) {
  TestApp t;
  t.app->Handle(R"({"id":5,"fn":"getState"})");
  std::vector<std::string> scripts = t.host.WaitScripts(1);
  // Stops here on a timeout, because indexing an empty list below would be undefined.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0], StartsWith(R"(window.__qmResolve(5,true,{"routes":)"));
  EXPECT_THAT(scripts[0], HasSubstr(R"("delivery":1,)"));
  EXPECT_EQ(scripts[0].back(), ')');
}

TEST(HandleTest, NoAnswerWithoutAnId) {
  // A missing id and an explicit 0 behave alike: both are logged as "nope#0", run, and get no
  // script.
  for (const std::string payload : {R"({"fn":"nope"})", R"({"id":0,"fn":"nope"})"}) {
    SCOPED_TRACE(payload);
    qmtest::LogCapture log;
    TestApp t;
    t.app->Handle(payload);
    // The failure is logged whatever the id, after the call ran.
    ASSERT_TRUE(waitForLine(log, R"(bridge nope: unknown bridge function "nope")"));
    // The log line is written before the reply step, so seeing it does not prove that no answer
    // follows. Closing waits for the task to end, which makes the empty list conclusive.
    t.app->Close();
    EXPECT_THAT(t.host.Scripts(), IsEmpty());
    EXPECT_THAT(log.Lines(), Contains("bridge <- nope#0"));
  }
}

// The first three payloads carry the secret where decoding fails or in the args. The fourth has a
// newline in the name, which must come out quoted as \n so that the page cannot start a log line
// of its own.
TEST(HandleTest, UndecodableEnvelopesAreLoggedWithoutTheirTextAndNotAnswered) {
  struct Case {
    std::string name;
    std::string payload;
    // The line up to the payload's size, which follows it.
    std::string line;
  };
  const std::string secret = "hunter2-secret";
  const std::vector<Case> cases = {
      {"not JSON", "{" + secret,
       "bridge: unparsable envelope from the page: the envelope is not one JSON value "
       "(payload "},
      {"string id", R"({"id":"9","fn":"login","args":[")" + secret + R"("]})",
       "bridge: unparsable envelope from the page: the envelope's id is not an integer "
       "(fn login, payload "},
      {"args not a list", R"({"id":9,"fn":"login","args":{"p":")" + secret + R"("}})",
       "bridge: unparsable envelope from the page: the envelope's args is not a list "
       "(fn login, id 9, payload "},
      {"hostile fn", R"({"id":"x","fn":"a\nforged line"})",
       "bridge: unparsable envelope from the page: the envelope's id is not an integer "
       R"((fn "a\nforged line", payload )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::LogCapture log;
    TestApp t;
    t.app->Handle(c.payload);
    // Decoding happens on the caller's thread: the line is there already.
    EXPECT_THAT(log.Lines(),
                ::testing::ElementsAre(c.line + std::to_string(c.payload.size()) + " bytes)"));
    // Checked apart from the exact match above, so a leak is reported as such even if the expected
    // texts are edited.
    for (const std::string& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr(secret)));
    t.app->Close();
    EXPECT_THAT(t.host.Scripts(), IsEmpty());
  }
}

TEST(HandleTest, LogsEachCallAndItsFailure) {
  qmtest::LogCapture log;
  TestApp t;
  t.app->Handle(R"({"id":4,"fn":"getState"})");
  t.app->Handle(R"({"id":5,"fn":"nope"})");
  // Both answers must be in before Close, or a call could be dropped instead of run. A failure is
  // logged ahead of its reply, so the line for id 5 is present once its script is.
  t.host.WaitScripts(2);
  t.app->Close();
  EXPECT_THAT(log.Lines(), Contains("bridge <- getState#4"));
  EXPECT_THAT(log.Lines(), Contains("bridge <- nope#5"));
  EXPECT_THAT(log.Lines(), Contains(R"(bridge nope: unknown bridge function "nope")"));
}

// A page that names a call with a megabyte of text gets every line about it
// cut to the name's first 64 bytes, the failure sentence included.
TEST(HandleTest, HugeCallNamesAreCutInEveryLine) {
  const std::string huge(1 << 20, 'n');
  // The ellipsis stands outside the closing quote, which tells a cut name from one that really
  // ends in an ellipsis.
  const std::string cut = "\"" + std::string(64, 'n') + "\"…";
  qmtest::LogCapture log;
  TestApp t;
  t.app->Handle(R"({"id":7,"fn":")" + huge + R"("})");
  ASSERT_EQ(t.host.WaitScripts(1).size(), 1u);
  t.app->Close();
  EXPECT_THAT(log.Lines(), Contains("bridge <- " + cut + "#7"));
  // The name appears twice in this line, as prefix and inside the error sentence, and both must be
  // cut: two cuts of about 70 bytes stay well under the 512 checked next.
  EXPECT_THAT(log.Lines(), Contains("bridge " + cut + ": unknown bridge function " + cut));
  for (const std::string& line : log.Lines()) EXPECT_LT(line.size(), 512u) << line.substr(0, 200);
  EXPECT_LT(t.host.Scripts()[0].size(), 512u) << "the page's answer carries the cut name too";
}

// The arrival line is written before spawn refuses the task, and the dropped line right after,
// both on this thread. That is why nothing has to be waited for here.
TEST(HandleTest, CallAfterCloseIsDroppedUnanswered) {
  qmtest::LogCapture log;
  TestApp t;
  t.app->Close();
  t.app->Handle(R"({"id":6,"fn":"getState"})");
  EXPECT_THAT(log.Lines(), Contains("bridge <- getState#6"));
  EXPECT_THAT(log.Lines(), Contains("bridge getState#6: dropped, the app is shutting down"));
  EXPECT_THAT(t.host.Scripts(), IsEmpty());
}

TEST(HandleTest, ReplyFunctionReceivesTheAnswer) {
  TestApp t;
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  // Runs on the task's thread, hence the mutex around got. Notifying while the lock is held keeps
  // the test from waking, returning and destroying cv in the middle of the call.
  t.app->HandleWithReply(R"({"id":7,"fn":"nope"})", [&](std::string script) {
    std::lock_guard lock(mu);
    got = std::move(script);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  // The predicate covers an answer that arrives before the wait begins, when the notification
  // would otherwise be missed.
  cv.wait_for(lock, kTestWait, [&] { return !got.empty(); });
  EXPECT_EQ(got, R"(window.__qmResolve(7,false,"unknown bridge function \"nope\""))");
  // The reply function took the answer: nothing went through Eval.
  EXPECT_THAT(t.host.Scripts(), IsEmpty());
}

TEST(HandleTest, QuitAppClosesThenQuitsAndStillAnswers) {
  struct Case {
    std::string payload;
    std::vector<std::string> scripts;
  };
  // Without an id the call quits silently; with id 8 the answer is the JSON value true.
  const std::vector<Case> cases = {
      {R"({"fn":"quitApp"})", {}},
      {R"({"id":8,"fn":"quitApp"})", {"window.__qmResolve(8,true,true)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    TestApp t;
    t.app->Handle(c.payload);
    // Waiting for the quit is enough to order the checks below, because it is the last step of the
    // sequence.
    EXPECT_EQ(t.host.WaitQuits(1).size(), 1u);
    EXPECT_TRUE(AppTestPeer::Stopped(*t.app));
    // Quit comes after Close, which waited for the call: its answer is in.
    EXPECT_EQ(t.host.Scripts(), c.scripts);
  }
}

}  // namespace
}  // namespace qm::bridge
