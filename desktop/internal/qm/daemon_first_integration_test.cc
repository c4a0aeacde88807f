// The daemon-first rule with a real daemon socket and a real tool run: the
// fake daemon at <home>/api.sock and the fake tool in the application's bin
// folder, so that every test sees which of the two a read or write reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"
#include "desktop/internal/qm/apiread/list.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/lost_answer.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;

// Holds the fields that Open() fills for WriteGateOf: whether the daemon runs, its version, and
// the tool's version to set against it.
struct TestStatus {
  struct {
    bool Running = false;
    std::string Version;
  } Daemon;
  std::string CLIVersion;
};

// Used both to send the write and to register the fake daemon's route, so the two cannot drift
// apart.
const localapi::Request kStart{.Method = "PATCH",
                               .Target = "/apis/workstations.example.test/v1/workstations/dev"};

class DaemonFirstTest : public qmtest::DaemonAndToolTest {
 protected:
  // The fatal-failure check ends the set-up when the daemon does not start. The tool's start
  // output is a text that no daemon answer in these tests contains, so Output shows which side did
  // the work.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    tool_.On(Match::Prefix({"workstation", "start"}), {.out = "started by the tool\n"});
    tool_.On(Match::Prefix({"workstation", "get"}), {.out = "[]\n"});
  }

  // A running daemon with the same version as the tool, 1.2.3 on both sides, gives an open gate.
  // The closed gate in these tests is a default WriteGate().
  WriteGate Open() const {
    return WriteGateOf(
        TestStatus{.Daemon = {.Running = true, .Version = "1.2.3"}, .CLIVersion = "1.2.3"});
  }

  // A write as the workstation actions send one: the daemon's refusal
  // becomes a failed document, its success the answer's body.
  apiSend Start(const base::Context& ctx) const {
    // The socket path is worked out when Start() is called, not when the sender runs, so a test
    // that moves the home folder must do so before calling Start().
    return [ctx, socket = apiSocket()]() -> base::Expected<apiread::Doc> {
      base::Expected<apiread::Answer> got = apiread::Send(ctx, socket, kStart, R"({"spec":{}})");
      // Passes the transport error on, because throughAPI looks for ErrNotSent in it to choose
      // between the tool and the lost answer.
      if (!got) return base::Fail(got.error());
      if (!got->OK()) {
        return apiread::refusal(
            "workstation start",
            apiread::answer{.status = got->Status, .body = got->Body, .header = {}});
      }
      return apiread::Doc{.Stdout = got->Body};
    };
  }
  // The returned function keeps this for launcher_, so it must not outlive the fixture; the
  // context is copied into it.
  toolRun RunStart(const base::Context& ctx) const {
    return [this, ctx] { return RunContext(ctx, 5s, {"workstation", "start", "dev"}, launcher_); };
  }

  // Counts from the last ClearInvocations(), which the table test calls before each case.
  std::size_t ToolRuns() const { return tool_.Invocations().size(); }
};

// Runs one write per case and checks both sides: how many requests the daemon saw and how often
// the tool ran. Looking at the Result alone would miss a write that was carried out twice.
TEST_F(DaemonFirstTest, WritesReachTheToolOnlyWhenTheDaemonNeverSawThem) {
  enum class Went { kTool, kDaemon, kLost };
  struct Case {
    const char* name;
    bool gate_open;
    std::optional<Response> answer;  // none: no daemon listening
    Went want;
    // In the lost cases the expected 1 also proves that the request was not sent a second time.
    std::size_t daemon_requests;
  };
  // The 404 case expects one daemon request and still a tool run. With the gate open, throughAPI
  // calls run() only for an error that matches ErrNotSent, so a route the daemon lacks has to
  // arrive as that error, while the 409 arrives as a document and stays with the daemon.
  const std::vector<Case> cases = {
      {"gate closed, daemon running", false, Response::Json(200, "{}"), Went::kTool, 0},
      {"gate open, no daemon", true, std::nullopt, Went::kTool, 0},
      {"gate open, a route the daemon lacks", true, Response::Text(404, "404 page not found"),
       Went::kTool, 1},
      {"gate open, refused", true,
       Response::Status(409, "Conflict", "the object has been modified"), Went::kDaemon, 1},
      {"gate open, done", true, Response::Json(200, R"({"ok":true})"), Went::kDaemon, 1},
      {"gate open, closed after the request", true, Response::Failing(Failure::kCloseAfterRequest),
       Went::kLost, 1},
      {"gate open, closed before reading it", true, Response::Failing(Failure::kCloseBeforeRequest),
       Went::kLost, 1},
      {"gate open, cut off mid-answer", true,
       Response::Json(200, std::string(4096, ' ')).Fail(Failure::kCloseMidBody), Went::kLost, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one daemon and one tool, so routes and counts left from the case before
    // would spoil the numbers checked below.
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    tool_.ClearInvocations();
    if (c.answer) daemon_->Serve(Route::Exact(kStart.Method, kStart.Target), *c.answer);
    std::optional<qmtest::ScopedEnv> elsewhere;
    // The fake daemon keeps running; moving the home folder makes apiSocket() name a path where
    // nothing listens. The override lives inside the loop body, so the next case finds the daemon
    // again.
    if (!c.answer) elsewhere.emplace("QUARRYMINT_HOME", home_.Join("nowhere"));

    // Start() reads the socket path here, which is why the override above has to come first.
    const Result r = throughAPI(c.gate_open ? Open() : WriteGate(), Start(base::Context()),
                                RunStart(base::Context()));
    EXPECT_EQ(daemon_->RequestCount(), c.daemon_requests);
    switch (c.want) {
      case Went::kTool:
        EXPECT_EQ(ToolRuns(), 1u);
        EXPECT_FALSE(r.ViaAPI);
        EXPECT_EQ(r.Output, "started by the tool\n");
        break;
      // Covers the refused write as well as the successful one, so the exit code is not checked
      // here; ARefusalIsTheResult does that.
      case Went::kDaemon:
        EXPECT_EQ(ToolRuns(), 0u);
        EXPECT_TRUE(r.ViaAPI);
        EXPECT_FALSE(r.AnswerLost());
        break;
      case Went::kLost:
        // Never sent again, never handed to the tool.
        EXPECT_EQ(ToolRuns(), 0u);
        EXPECT_TRUE(r.AnswerLost());
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stderr, lostAnswerText);
        break;
    }
  }
}

// Follows a 409 through the whole path: the sender makes a document of it, and throughAPI returns
// that document without an Err, since the exchange itself worked.
TEST_F(DaemonFirstTest, ARefusalIsTheResult) {
  daemon_->Serve(Route::Exact(kStart.Method, kStart.Target),
                 Response::Status(409, "Conflict", "the object has been modified"));
  const Result r = throughAPI(Open(), Start(base::Context()), RunStart(base::Context()));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "workstation start: the object has been modified\n");
  EXPECT_EQ(r.StatusReason, "Conflict");
  // Reason() gives the same text as Stderr without the line end.
  EXPECT_EQ(r.Reason(), "workstation start: the object has been modified");
  EXPECT_FALSE(r.Err.has_value());
}

// A cancelled context must not be taken for a request that was never sent: the daemon already has
// the write, so neither a second request nor a tool run may follow.
TEST_F(DaemonFirstTest, AWriteCancelledWhileTheDaemonHoldsItIsLostNotRetried) {
  daemon_->Serve(Route::Exact(kStart.Method, kStart.Target), Response::Failing(Failure::kStall));
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Declared before the thread, so if the test leaves early the jthread is joined first and the
  // cancel here runs after it.
  base::Defer end(cancel);
  std::jthread canceller([&, cancel = cancel] {
    // Waiting for the request puts the cancel after its arrival; an earlier one could end the
    // write before the daemon saw it. A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(daemon_->WaitForRequests(1, 2000ms).has_value());
    cancel();
  });
  const Result r = throughAPI(Open(), Start(ctx), RunStart(ctx));
  // Joined before the checks, so the thread is done with daemon_ when the counts are read.
  canceller.join();
  EXPECT_TRUE(r.AnswerLost());
  EXPECT_EQ(ToolRuns(), 0u);
  EXPECT_EQ(daemon_->RequestCount(), 1u);
}

TEST_F(DaemonFirstTest, ReadsFallBackOnAnyTransportFailure) {
  const std::string target = localapi::Workstations(500, "").Target;
  // Cuts the query off at the question mark, so the route is the path alone and does not depend on
  // the page size or cursor in the request.
  const Route pages = Route::Exact("GET", target.substr(0, target.find('?')));
  const apiRead read = [](const std::string& socket) {
    return apiread::list(base::Context(), socket, 5s, localapi::Workstations);
  };
  struct Case {
    const char* name;
    Response answer;
    // False means that ReadThroughAPI returns nothing and the caller would run its tool command;
    // the case's exit_code is then not looked at.
    bool via_api;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"answered", Response::Json(200, R"({"items":[{"metadata":{"name":"a"}}]})"), true, 0},
      {"refused: shown, not retried through the tool", Response::Status(403, "Forbidden", "no"),
       true, 1},
      {"answer lost: a read may be repeated", Response::Failing(Failure::kCloseAfterRequest), false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->Serve(pages, c.answer);
    std::optional<Result> r = ReadThroughAPI(read);
    // A refusal has a value too: the 403 comes back as a Result with exit code 1, and only the
    // broken exchange gives nothing.
    ASSERT_EQ(r.has_value(), c.via_api);
    if (r) {
      EXPECT_TRUE(r->ViaAPI);
      EXPECT_EQ(r->ExitCode, c.exit_code);
    }
  }
  // With the daemon stopped the read fails without an answer of any kind, and the outcome is the
  // same empty optional as for a lost answer.
  daemon_->Stop();
  EXPECT_FALSE(ReadThroughAPI(read).has_value());
}

// Sets the sender that works out the socket on each call against the one that keeps it, by moving
// the home folder between two uses.
TEST_F(DaemonFirstTest, TheApplicationsSocketAndSenders) {
  EXPECT_EQ(apiSocket(), home_.Join("api.sock"));
  // Sends the request body back, so the checks on Body prove that it travelled both ways.
  daemon_->Handle(Route::Exact("POST", "/echo"),
                  [](const qmtest::RecordedRequest& r) { return Response::Json(200, r.body); });
  const localapi::Request echo{.Method = "POST", .Target = "/echo"};

  base::Expected<apiread::Answer> got = Exchange(base::Context(), echo, R"({"a":1})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Body, R"({"a":1})");

  // socketExchange keeps the socket of the moment it was made; Exchange
  // follows the home folder.
  const apiread::Exchange bound = socketExchange();
  qmtest::ScopedEnv moved("QUARRYMINT_HOME", home_.Join("moved"));
  EXPECT_TRUE(bound(base::Context(), echo, "{}").has_value());
  base::Expected<apiread::Answer> gone = Exchange(base::Context(), echo, "{}");
  ASSERT_FALSE(gone.has_value());
  // No daemon listens under the moved home, and the error is the one that lets throughAPI hand a
  // write to the tool.
  EXPECT_TRUE(base::Is(gone.error(), apiread::ErrNotSent));
}

// Passes no socket path, so an event can arrive only if the watch finds the fake daemon through
// apiSocket().
TEST_F(DaemonFirstTest, OpenFleetWatchUsesTheApplicationsSocket) {
  const std::string target = localapi::FleetWatch("workstations", 0, "", true).Target;
  auto feed = daemon_->ServeWatch(
      Route::Exact("GET", target.substr(0, target.find('?'))),
      qmtest::WatchScript{
          .headers = {{"X-Quarrymint-Watch-Scopes", "owner-self"}},
          .steps = {qmtest::SseStep::Event(qmtest::WatchEventDocument("BOOKMARK", 5))}});
  auto watch = OpenFleetWatch(base::Context(), "workstations", true, {.Revision = 5, .Heads = ""});
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  base::Expected<apiread::Event> e = (*watch)->Next();
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  // An event without data becomes an empty text and fails the match, where reading the empty
  // optional directly would be undefined.
  EXPECT_THAT(e->Data.value_or(""), ::testing::HasSubstr("BOOKMARK"));
}

}  // namespace
}  // namespace qm
