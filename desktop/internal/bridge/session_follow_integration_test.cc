// A held session from open to rest, read the way a person's app reads it:
// with the write gate open the stream is the daemon's follow route, with it
// closed the tool's attach child. Either way the page gets the same answer
// (history and capabilities from the daemon), the same numbered pushes with
// a repaired gap, and the tail of the rested stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct daemonFacts {
  bool Running = false;
  std::string Version{};
};
struct statusFacts {
  daemonFacts Daemon{};
  std::string CLIVersion{};
};

std::string pathOf(const localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

std::string event(int seq) { return R"({"event":{"run":1,"seq":)" + std::to_string(seq) + "}}"; }
std::string frame(const std::string& f, std::string_view extra = "") {
  return R"({"v":1,"kind":"frame","frame":)" + f + std::string(extra) + "}";
}

const std::string kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";
const std::string kGap = R"({"gap":{"cause":"sink-truncated","afterRun":1,"afterSeq":1}})";
const std::string kFinished = R"({"transition":{"run":1,"seq":5,"lifecycle":"finished"}})";

// What the page is handed, in order, whichever way the session is read: the
// gap's frames read back from the transcript come marked, and the live
// frame the repair already brought is not handed twice.
std::vector<std::string> streamLines() {
  return {
      kHello,
      frame(event(1)),
      frame(kGap, R"(,"recovery":{"state":"complete","frames":2,"positions":[)"
                  R"({"run":1,"seq":2,"stream":"event"},{"run":1,"seq":3,"stream":"event"}]})"),
      frame(event(2), R"(,"recovered":true)"),
      frame(event(3), R"(,"recovered":true)"),
      frame(event(4)),
      frame(kFinished),
      R"({"v":1,"kind":"bye","reason":"rested"})",
  };
}

std::string pushOf(int delivery, const std::string& line) {
  return R"(window.__qmPushSession({"namespace":"team","session":"s1","uid":"u1","delivery":)" +
         std::to_string(delivery) + R"(,"line":)" + line + "})";
}

std::vector<std::string> sessionPushes(HostRecorder& rec) {
  std::vector<std::string> out;
  for (const std::string& s : rec.Get(&HostRecorder::evals)) {
    if (s.starts_with("window.__qmPushSession(")) out.push_back(s);
  }
  return out;
}

class SessionFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    ServeSession();
  }

  void ServeSession() {
    daemon_->Serve(
        Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
        Response::Json(200, R"({"kind":"AgentSession","metadata":{"name":"s1","namespace":"team",)"
                            R"("uid":"u1"},"status":{"phase":"Running"}})"));
    // One transcript route: the newest history page (one frame, read
    // backward, with no position before it to offer), or the frames the live
    // stream lost, read back after the gap.
    daemon_->Handle(
        Route::Exact("GET", pathOf(localapi::AgentSessionTranscript("team", "s1", 0, 0, 100))),
        [](const qmtest::RecordedRequest& r) {
          if (r.QueryValue("after-run") == "1") {
            return Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1) + "," +
                                           event(2) + "," + event(3) +
                                           R"(],"next":{"run":1,"seq":3}})");
          }
          return Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1) +
                                         R"(],"direction":"backward"})");
        });
    daemon_->Serve(
        Route::Exact("GET", pathOf(localapi::AgentSessionResolvedConfiguration("team", "s1"))),
        Response::Json(200, R"({"object":"agentsessions/team/s1","effective":{"agent":"coder",)"
                            R"("model":"m"},"capabilities":{"interruptsTurn":false}})"));
    daemon_->ServeWatch(
        Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
        qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u1"}},
                            .steps = {SseStep::Event(event(1)), SseStep::Event(kGap),
                                      SseStep::Event(event(2)), SseStep::Event(event(4)),
                                      SseStep::Event(kFinished), SseStep::Event(event(6))}});
  }

  // The daemon holds the history and capability reads until it stops,
  // telling readsAsked of each as it arrives.
  void HoldReadsUntilStop(std::shared_ptr<base::Channel<bool>> readsAsked) {
    auto held = [readsAsked, stopping = daemon_->Stopping()](const qmtest::RecordedRequest&) {
      readsAsked->TrySend(true);
      stopping.WaitDone();
      return Response::Json(503, "{}");
    };
    daemon_->Handle(
        Route::Exact("GET", pathOf(localapi::AgentSessionTranscript("team", "s1", 0, 0, 100))),
        held);
    daemon_->Handle(
        Route::Exact("GET", pathOf(localapi::AgentSessionResolvedConfiguration("team", "s1"))),
        held);
  }

  qmtest::TempHome home_;
  FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH",
                          tool_.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : "")};
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
};

TEST_F(SessionFollowTest, OpenPushesNumberedLinesAndKeepsTheRestedTail) {
  // The tool child prints what the daemon's stream becomes.
  tool_.On(Match::Prefix({"agentsession", "attach", "s1"}), Reply{.lines = streamLines()});
  for (bool gateOpen : {true, false}) {
    SCOPED_TRACE(gateOpen ? "gate open" : "gate closed");
    tool_.ClearInvocations();
    HostRecorder rec;
    Host h = rec.MakeHost();
    h.SessionsEnabled = true;
    std::unique_ptr<App> app = New(std::move(h));
    DispatchTestPeer::SetWriteGate(*app, WriteGateOf(statusFacts{{gateOpen, "1.0"}, "1.0"}));
    auto Send = [&](std::string_view fn, std::string_view args) {
      return SendCall(*app, rec, fn, args);
    };

    const std::string open = Send("openSession", R"(["team","s1","u1"])");
    EXPECT_EQ(
        open,
        std::string(R"(true,{"namespace":"team","name":"s1","uid":"u1","canSend":true,)"
                    R"("history":[)") +
            event(1) +
            R"(],"olderAvailable":true,"agent":"coder","model":"m","resolved":true,"cannotInterrupt":true,)"
            R"("readers":["user:local"]})");

    const std::vector<std::string> lines = streamLines();
    ASSERT_TRUE(rec.WaitFor([&](const HostRecorder& r) {
      std::size_t n = 0;
      for (const std::string& s : r.evals) n += s.starts_with("window.__qmPushSession(");
      return n >= lines.size();
    }));
    std::vector<std::string> want;
    for (std::size_t i = 0; i < lines.size(); ++i) want.push_back(pushOf(int(i) + 1, lines[i]));
    EXPECT_THAT(sessionPushes(rec), ElementsAreArray(want));

    // The rested stream is over; its tail answers a page that catches up.
    std::string state;
    for (int i = 0; i < 100; ++i) {
      state = Send("sessionStreamState", R"(["team","s1","u1",6])");
      if (state.find(R"("attached":false)") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state, R"(true,{"attached":false,"ended":true,"delivery":8,"retainedFrom":1,)"
                     R"("deliveries":[{"delivery":7,"line":)" +
                         lines[6] + R"(},{"delivery":8,"line":)" + lines[7] + "}]}");
    EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");

    if (gateOpen) {
      EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
    } else {
      ASSERT_EQ(tool_.InvocationArgs().size(), 1u);
      EXPECT_THAT(
          tool_.InvocationArgs()[0],
          ::testing::ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                                 "--include-inputs", "--include-notes", "--session-uid", "u1"));
    }
    app->Close();
  }
}

TEST_F(SessionFollowTest, HistoryAndCapabilitiesAreReadWhileTheHelloIsAwaited) {
  // The stream reads the session's state before it sends the hello; that
  // state is answered only once the history read has reached the daemon,
  // so an open that waited for the hello before reading would be caught
  // with the hello already pushed. The handlers outlive this body on the
  // fake's threads, hence the shared flags.
  HostRecorder rec;
  auto historyAsked = std::make_shared<base::Channel<bool>>();
  auto helloCameFirst = std::make_shared<std::atomic<bool>>(false);
  const base::Context stopping = daemon_->Stopping();
  daemon_->Handle(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                  [historyAsked, stopping](const qmtest::RecordedRequest&) {
                    auto [wait, stop] = base::WithTimeout(stopping, std::chrono::seconds(10));
                    historyAsked->Receive(wait);
                    stop();
                    return Response::Json(
                        200, R"({"kind":"AgentSession","metadata":{"name":"s1",)"
                             R"("namespace":"team","uid":"u1"},"status":{"phase":"Running"}})");
                  });
  daemon_->Handle(
      Route::Exact("GET", pathOf(localapi::AgentSessionTranscript("team", "s1", 0, 0, 100))),
      [&rec, historyAsked, helloCameFirst](const qmtest::RecordedRequest& r) {
        if (r.QueryValue("after-run") == "1") {
          return Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1) + "," +
                                         event(2) + "," + event(3) +
                                         R"(],"next":{"run":1,"seq":3}})");
        }
        if (!sessionPushes(rec).empty()) *helloCameFirst = true;
        historyAsked->Close();
        return Response::Json(200, R"({"session":{"uid":"u1"},"frames":[)" + event(1) +
                                       R"(],"direction":"backward"})");
      });

  Host h = rec.MakeHost();
  h.SessionsEnabled = true;
  std::unique_ptr<App> app = New(std::move(h));
  DispatchTestPeer::SetWriteGate(*app, WriteGateOf(statusFacts{{true, "1.0"}, "1.0"}));
  const std::string open = SendCall(*app, rec, "openSession", R"(["team","s1","u1"])");
  EXPECT_THAT(open, HasSubstr(R"("history":[)" + event(1) + "]"));
  EXPECT_THAT(open, HasSubstr(R"("resolved":true)"));
  EXPECT_FALSE(*helloCameFirst);
  EXPECT_THAT(sessionPushes(rec), ::testing::Not(IsEmpty()));
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  EXPECT_EQ(SendCall(*app, rec, "closeSession", R"(["team","s1","u1"])"), "true,true");
  app->Close();
}

TEST_F(SessionFollowTest, AnOpenWhoseStreamEndsBeforeTheHelloAbandonsItsReads) {
  // The daemon never answers the history and capability reads; the state
  // read, answered once both are in flight, finds the session replaced, so
  // the stream ends without a hello. The open answers the stream's refusal
  // (not a read's failure) once its reads are cancelled, and holds nothing.
  HostRecorder rec;
  auto readsAsked = std::make_shared<base::Channel<bool>>(2);
  const base::Context stopping = daemon_->Stopping();
  daemon_->Handle(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                  [readsAsked, stopping](const qmtest::RecordedRequest&) {
                    auto [wait, stop] = base::WithTimeout(stopping, std::chrono::seconds(10));
                    readsAsked->Receive(wait);
                    readsAsked->Receive(wait);
                    stop();
                    return Response::Json(
                        200, R"({"kind":"AgentSession","metadata":{"name":"s1",)"
                             R"("namespace":"team","uid":"u2"},"status":{"phase":"Running"}})");
                  });
  HoldReadsUntilStop(readsAsked);

  Host h = rec.MakeHost();
  h.SessionsEnabled = true;
  std::unique_ptr<App> app = New(std::move(h));
  DispatchTestPeer::SetWriteGate(*app, WriteGateOf(statusFacts{{true, "1.0"}, "1.0"}));
  EXPECT_THAT(SendCall(*app, rec, "openSession", R"(["team","s1","u1"])"),
              HasSubstr("this session was replaced before it could be opened"));
  EXPECT_THAT(sessionPushes(rec), IsEmpty());
  EXPECT_THAT(SendCall(*app, rec, "sessionStreamState", R"(["team","s1","u1",0])"),
              HasSubstr(R"("attached":false)"));
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  app->Close();
}

TEST_F(SessionFollowTest, AClosedOpenIsAnsweredAsClosedAndItsReadsEnd) {
  // The daemon never answers the history and capability reads. The page
  // closes the session once both are in flight, before the hello or while
  // the open waits for the history: the close ends the reads (it waits for
  // them, so it would not return otherwise) and decides the open's answer.
  for (const bool helloSent : {false, true}) {
    SCOPED_TRACE(helloSent ? "hello sent" : "hello held");
    auto readsAsked = std::make_shared<base::Channel<bool>>(2);
    const base::Context stopping = daemon_->Stopping();
    daemon_->Handle(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                    [helloSent, stopping](const qmtest::RecordedRequest&) {
                      if (!helloSent) stopping.WaitDone();
                      return Response::Json(200, R"({"kind":"AgentSession","metadata":{)"
                                                 R"("name":"s1","namespace":"team","uid":"u1"},)"
                                                 R"("status":{"phase":"Running"}})");
                    });
    HoldReadsUntilStop(readsAsked);

    HostRecorder rec;
    Host h = rec.MakeHost();
    h.SessionsEnabled = true;
    std::unique_ptr<App> app = New(std::move(h));
    DispatchTestPeer::SetWriteGate(*app, WriteGateOf(statusFacts{{true, "1.0"}, "1.0"}));
    // The open runs in its own page-call task, as the page's calls do.
    constexpr std::int64_t kOpenID = 9001;
    app->Handle(R"({"id":9001,"fn":"openSession","args":["team","s1","u1"]})");
    auto [wait, stopWait] =
        base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    EXPECT_TRUE(readsAsked->Receive(wait).has_value());
    EXPECT_TRUE(readsAsked->Receive(wait).has_value());
    stopWait();
    EXPECT_EQ(SendCall(*app, rec, "closeSession", R"(["team","s1","u1"])"), "true,true");
    EXPECT_THAT(rec.AnswerOf(kOpenID), HasSubstr("the session was closed"));
    EXPECT_THAT(SendCall(*app, rec, "sessionStreamState", R"(["team","s1","u1",0])"),
                HasSubstr(R"("attached":false)"));
    EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
    app->Close();
  }
}

}  // namespace
}  // namespace qm::bridge
