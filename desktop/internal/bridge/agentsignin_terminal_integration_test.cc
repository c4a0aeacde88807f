// Agent sign-in terminals through the bridge's page calls, against a
// stateful fake of the daemon's terminal sessions: creation, the screen
// watch, the pane's refusals, and every way a sign-in terminal is removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "desktop/internal/bridge/agentsignin_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/terminal_road_test_util.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "pkg/api/domain.h"
#include "testing/fake_clock.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Compared with the whole error text, so a change of wording in the removal must be made here too.
const std::string kCloseSentence = "the app couldn\u2019t close the sign-in terminal";

// Runs a real App against a fake daemon on a socket in a temporary home. Tests go through the page
// calls where they can and use the peer to reach the attempt, the timing and the write gate. The
// app's clock is the fake one, so the starting and creation windows pass only when a test advances
// it.
class AgentSignInTest : public ::testing::Test {
 protected:
  // The daemon must listen before the app is made, and the session fake needs the daemon it
  // answers for. The home variable is already set by then, as homeEnv_ is built with the fixture.
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    fake_ = std::make_unique<FakeTerminalSessions>(*daemon_);
    Host host = rec_.MakeHost();
    host.Now = clock_.NowFunc();
    host.TerminalOrigins = {roadtest::kOrigin};
    app_ = New(std::move(host));
    AgentSignInTestPeer::Ready(*app_, clock_.NowFunc());
  }
  void TearDown() override {
    // app_ is still null when the daemon failed to start, because the assertion leaves SetUp
    // early.
    if (app_) app_->Close();
  }

  // Matches the workstation the fake serves. checkCredential is false, so a creation skips the
  // subscription read.
  static nlohmann::json Target(std::string agent, std::string flow) {
    return {{"agent", agent}, {"origin", "self"}, {"namespace", "team"}, {"name", "w1"},
            {"uid", "ws-uid"}, {"flow", flow},    {"checkCredential", false}};
  }
  // Returns the creation's JSON even when it failed: the call itself answers "true," and any
  // failure is inside the object. substr(5) drops those five characters.
  nlohmann::json Create(std::string agent = "codex", std::string flow = "code", int cols = 80,
                        int rows = 24) {
    std::string answer = SendCall(*app_, rec_, "createAgentSignIn",
                                  nlohmann::json::array({Target(agent, flow), cols, rows}).dump());
    EXPECT_THAT(answer, StartsWith("true,"));
    return nlohmann::json::parse(answer.substr(5));
  }
  // Returns the raw answer, with its "true," in front on success, so tests can also look at
  // refused calls.
  std::string Call(std::string fn, nlohmann::json args) {
    return SendCall(*app_, rec_, fn, args.dump());
  }
  // An attempt as a creation leaves it, for the removal's own tests.
  agentSignInAttempt Attempt(std::string name, std::string uid) {
    auto [agent, ok] = signInAgentFor("codex");
    // The marker has the form the app builds, node and workstation uid, and createUntil lies 120s
    // ahead as after a real creation. An empty uid stands for a creation whose outcome isn't
    // known.
    return agentSignInAttempt{.agent = agent,
                              .key = {.Namespace = "team", .Name = name},
                              .origin = "self",
                              .write = {.origin = "self"},
                              .uid = uid,
                              .workstationUID = "ws-uid",
                              .marker = "node-1/ws-uid",
                              .createUntil = clock_.Now() + 120s};
  }
  // A session as the daemon would hold it. The marker and the subject annotation are what a test
  // varies or keeps to make the session ours or someone else's.
  nlohmann::json Session(std::string name, std::string uid, std::string marker) {
    auto [agent, ok] = signInAgentFor("codex");
    return {{"apiVersion", api::WorkstationsGroupVersion()},
            {"kind", "TerminalSession"},
            {"metadata",
             {{"name", name},
              {"namespace", "team"},
              {"uid", uid},
              {"resourceVersion", "7"},
              {"annotations",
               {{agent.marker, marker},
                {std::string(api::APIGroupDomain()) + "/subject", "user:local"}}}}},
            {"spec", {{"workstationRef", {{"name", "w1"}, {"uid", "ws-uid"}}}}}};
  }

  // The order of these members matters: the home exists before the variable that names it, and
  // app_ comes last so that it is destroyed first, while the clock, the daemon and the fake it
  // uses are still there.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  qmtest::FakeClock clock_;
  HostRecorder rec_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  std::unique_ptr<FakeTerminalSessions> fake_;
  std::unique_ptr<App> app_;
};

TEST_F(AgentSignInTest, CreatesTheSessionWatchesItsScreenAndFinishesWithConfirmation) {
  // Sizes outside the range on purpose: 0 columns are raised to 2 and 5000 rows lowered to 1000,
  // as the body checked below shows.
  nlohmann::json made = Create("codex", "code", 0, 5000);
  ASSERT_FALSE(made.contains("failure")) << made;
  const std::string name = made["name"];
  EXPECT_THAT(name, StartsWith("codex-sign-in-"));
  // The agent's prefix is followed by 24 generated characters.
  EXPECT_EQ(name.size(), std::string("codex-sign-in-").size() + 24);

  ASSERT_EQ(fake_->CreateBodies().size(), 1u);
  const nlohmann::json body = fake_->CreateBodies()[0];
  EXPECT_EQ(body["spec"]["initialSize"], (nlohmann::json{{"cols", 2}, {"rows", 1000}}));
  EXPECT_EQ(body["spec"]["recording"], "box");
  // The login gets at most ten minutes, and the sleep keeps the terminal, and so its last output,
  // alive for another 300 seconds.
  EXPECT_EQ(body["spec"]["panes"][0]["command"],
            "timeout --foreground -k 5s 10m codex login --device-auth; sleep 300");
  auto [agent, ok] = signInAgentFor("codex");
  EXPECT_EQ(body["metadata"]["annotations"][agent.marker], "node-1/ws-uid");

  EXPECT_EQ(Call("agentSignInState", {name}), "true,\"waiting\"");
  // The same call turns from "waiting" to "signed-in" only because the screen now holds the
  // agent's success text.
  fake_->SetScreen(name, "...\nSuccessfully logged in\n");
  EXPECT_EQ(Call("agentSignInState", {name}), "true,\"signed-in\"");
  // A name other than the current attempt's is never searched for.
  EXPECT_EQ(Call("agentSignInState", {"another"}), "true,\"manual\"");

  // The delete is accepted, and the session lingers for two reads.
  fake_->SetLinger(2);
  // With confirmation the close answers only once the session is really gone, so the checks below
  // need no waiting.
  EXPECT_EQ(Call("closeAgentSignIn", {name, true}), "true,true");
  EXPECT_EQ(fake_->Deletes(), 1);
  EXPECT_TRUE(fake_->Sessions().empty());
  EXPECT_FALSE(AgentSignInTestPeer::Attempt(*app_).has_value());
  // An empty name is answered with false and is not an error.
  EXPECT_EQ(Call("closeAgentSignIn", {""}), "true,false");
}

TEST_F(AgentSignInTest, RefusedRecordingStillMakesATerminalWhoseWatchIsManual) {
  qmtest::LogCapture log;
  // The hook sees each request first: a response from it replaces the fake's own, and nullopt lets
  // the fake answer. Only the create that asks for recording is refused, so the second one goes
  // through.
  fake_->SetBefore([&](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
    if (r.method == "POST" && r.path == FakeTerminalSessions::Collection() &&
        nlohmann::json::parse(r.body)["spec"]["recording"] == "box") {
      return qmtest::Response::Status(403, "PolicyRefused", "recording is not allowed");
    }
    return std::nullopt;
  });
  nlohmann::json made = Create();
  ASSERT_FALSE(made.contains("failure")) << made;
  const auto sessions = fake_->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // Exactly one session exists, made by the second create with recording off and without the
  // retention that belongs to a recording.
  EXPECT_EQ(sessions.begin()->second["spec"]["recording"], "off");
  EXPECT_FALSE(sessions.begin()->second["spec"].contains("recordingRetention"));
  EXPECT_TRUE(log.Contains("codex sign-in: couldn't create a recorded sign-in terminal: POST "));
  // The terminal works, but nothing records its screen, so the watch answers "manual" from the
  // start.
  EXPECT_EQ(Call("agentSignInState", {made["name"]}), "true,\"manual\"");
}

// Each refusal has its own sentence, and the count at the end proves that none of them reached a
// create.
TEST_F(AgentSignInTest, RefusalsBeforeAnythingIsCreated) {
  qmtest::LogCapture log;
  // This agent has no login for the "code" flow, so the general sentence comes back with an empty
  // name, while the log tells the reason.
  nlohmann::json made = Create("claude", "code");
  EXPECT_EQ(made, (nlohmann::json{{"name", ""}, {"failure", "the app couldn\u2019t start this sign-in"}}));
  EXPECT_TRUE(log.Contains("claude sign-in: didn't start: the drawer named no way this agent's "
                           "login finishes (\"code\")"));

  // Codex's callback port is not forwarded here: the browser way is gone.
  made = Create("codex", "browser");
  EXPECT_THAT(made["failure"].get<std::string>(), HasSubstr("no longer forwards"));

  // A condition that is False because configuring still runs means the workstation is setting up.
  nlohmann::json ws = FakeTerminalSessions::Workstation();
  ws["status"]["conditions"] = {{{"type", "Configured"}, {"status", "False"}, {"reason", "Configuring"}}};
  fake_->SetWorkstation(ws);
  made = Create();
  EXPECT_EQ(made["failure"], "this workstation is still setting up, so sign-in can\u2019t start yet");

  // The ready workstation is put back first, so that the closed gate is the only reason left for
  // the next refusal.
  fake_->SetWorkstation(FakeTerminalSessions::Workstation());
  AgentSignInTestPeer::CloseGate(*app_);
  made = Create();
  EXPECT_EQ(made["failure"], "the app couldn\u2019t start Codex sign-in");
  EXPECT_EQ(fake_->Creates(), 0);
}

TEST_F(AgentSignInTest, ALostCreationKeepsTheNameAndItsCloseAdoptsAndRemovesTheSession) {
  // The session is stored and then the connection is dropped without an answer, so the app can't
  // know whether its create worked. CreateLocked expects the fake's mutex to be held.
  fake_->SetBefore([&](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
    if (r.method == "POST" && r.path == FakeTerminalSessions::Collection()) {
      std::lock_guard lock(fake_->Mutex());
      fake_->CreateLocked(r.body);
      return qmtest::Response::Failing(qmtest::Failure::kCloseAfterRequest);
    }
    return std::nullopt;
  });
  nlohmann::json made = Create();
  ASSERT_EQ(made["failure"], "the app couldn\u2019t start Codex sign-in");
  const std::string name = made["name"];
  // The name must come back with the failure, since it is the page's only handle for closing what
  // may exist.
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(AgentSignInTestPeer::Attempt(*app_)->uid, "");
  // Without a uid there is nothing to pin the pane to, so opening is refused even though the
  // session exists.
  EXPECT_THAT(Call("openAgentSignIn", {name, false, "codex"}), HasSubstr("start Codex sign-in"));

  // Without confirmation the close answers at once and the app lets go of the attempt before the
  // session is gone.
  EXPECT_EQ(Call("closeAgentSignIn", {name, false}), "true,true");
  EXPECT_FALSE(AgentSignInTestPeer::Attempt(*app_).has_value());
  // The removal runs in the background; it learns the uid from the marker.
  for (int i = 0; i < 200 && !fake_->Sessions().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fake_->Sessions().empty());
}

// Calls the removal directly, without the app's page calls, to show how uid, marker and time
// decide between done, pending and deleting.
TEST_F(AgentSignInTest, RemovalReadsBeforeItDeletes) {
  const signInTiming timing = AgentSignInTestPeer::Timing(*app_);
  const base::Context ctx;

  // Not found while the creation's outcome is unknown: it may yet appear.
  agentSignInAttempt unknown = Attempt("codex-sign-in-a", "");
  auto r = unknown.remove(ctx, qm::Exchange, false, false, timing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(errSignInPending));
  // One second past the 120s of createUntil. A session still not found by now counts as never
  // made, so the same call succeeds.
  clock_.Advance(121s);
  EXPECT_TRUE(unknown.remove(ctx, qm::Exchange, false, false, timing));
  // Known uid: not found means gone.
  agentSignInAttempt known = Attempt("codex-sign-in-a", "sess-9");
  EXPECT_TRUE(known.remove(ctx, qm::Exchange, true, false, timing));

  // Another computer's session of that name, and another incarnation of
  // ours: both left alone.
  fake_->Put(Session("codex-sign-in-b", "sess-other", "node-2/ws-uid"));
  agentSignInAttempt theirs = Attempt("codex-sign-in-b", "");
  EXPECT_TRUE(theirs.remove(ctx, qm::Exchange, false, false, timing));
  agentSignInAttempt moved = Attempt("codex-sign-in-b", "sess-mine");
  EXPECT_TRUE(moved.remove(ctx, qm::Exchange, false, false, timing));
  EXPECT_EQ(fake_->Deletes(), 0);
  EXPECT_EQ(fake_->Sessions().size(), 1u);

  // Our own session of unknown uid is adopted and deleted.
  fake_->Put(Session("codex-sign-in-c", "sess-c", "node-1/ws-uid"));
  agentSignInAttempt adopted = Attempt("codex-sign-in-c", "");
  EXPECT_TRUE(adopted.remove(ctx, qm::Exchange, false, false, timing));
  // The removal writes the uid it found into the attempt, so its delete is tied to that one
  // session and not just to the name.
  EXPECT_EQ(adopted.uid, "sess-c");
  EXPECT_FALSE(fake_->Sessions().contains("codex-sign-in-c"));
}

TEST_F(AgentSignInTest, RemovalFailures) {
  const signInTiming timing = AgentSignInTestPeer::Timing(*app_);
  const base::Context ctx;
  // One session serves the whole test, because no removal below succeeds in deleting it; the last
  // check confirms it is still there.
  fake_->Put(Session("codex-sign-in-d", "sess-d", "node-1/ws-uid"));

  {
    qmtest::LogCapture log;
    // Clears what was sent before, so the count below covers this one removal only.
    daemon_->ClearRequests();
    // Each delete meets a conflict while the reads go through, as if the session changed between
    // every read and its delete.
    fake_->SetBefore([](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
      if (r.method == "POST") return qmtest::Response::Status(409, "Conflict", "modified");
      return std::nullopt;
    });
    agentSignInAttempt a = Attempt("codex-sign-in-d", "sess-d");
    auto r = a.remove(ctx, qm::Exchange, false, false, timing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), kCloseSentence);
    EXPECT_TRUE(log.Contains("the conditional delete of codex-sign-in-d kept answering a version "
                             "conflict"));
    // The conflict is tried again, but not without end: after eight requests, reads included, the
    // removal gives up.
    EXPECT_EQ(daemon_->Requests().size(), 8u);
  }

  // method picks the step that fails, as the removal reads with GET and deletes with POST. want
  // points to the shared error value the result must match.
  struct Case {
    std::string name;
    std::string method;
    int status;
    std::string reason;
    bool confirm;
    const base::Error* want;
  };
  // The same 503 on the delete ends in two ways: when confirming it is pending, since the delete
  // may have worked, and otherwise it is a plain close failure. A 500 with OriginSignInRefused is
  // a failure even when confirming, because that reason means the request wasn't carried out.
  const Case cases[] = {
      {"read: connection changed", "GET", 412, "OriginConnectionChanged", false,
       &errSignInConnectionChanged},
      {"delete: connection changed", "POST", 412, "OriginConnectionChanged", false,
       &errSignInConnectionChanged},
      {"read refused", "GET", 403, "Forbidden", false, &errSignInCloseRead},
      {"delete: server error, confirmed", "POST", 503, "Unavailable", true, &errSignInPending},
      {"delete: server error, plain", "POST", 503, "Unavailable", false, &errSignInClose},
      {"delete: sign-in refused, confirmed", "POST", 500, "OriginSignInRefused", true,
       &errSignInClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the hook of the case before. It refers to c, so it must not be used after this turn
    // of the loop; the hook set after the loop takes its place.
    fake_->SetBefore([&](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
      if (r.method == c.method) return qmtest::Response::Status(c.status, c.reason, "no");
      return std::nullopt;
    });
    agentSignInAttempt a = Attempt("codex-sign-in-d", "sess-d");
    auto r = a.remove(ctx, qm::Exchange, c.confirm, false, timing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.want)) << r.error().Text();
  }
  // A lost answer to the delete counts as pending only when confirming.
  fake_->SetBefore([](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
    if (r.method == "POST") return qmtest::Response::Failing(qmtest::Failure::kCloseAfterRequest);
    return std::nullopt;
  });
  agentSignInAttempt a = Attempt("codex-sign-in-d", "sess-d");
  EXPECT_TRUE(a.remove(ctx, qm::Exchange, true, false, timing).error().Is(errSignInPending));
  // Without confirmation the same lost answer is still an error, only not the pending one.
  EXPECT_FALSE(a.remove(ctx, qm::Exchange, false, false, timing).error().Is(errSignInPending));

  // A closed write gate sends no delete.
  fake_->SetBefore(nullptr);
  // A default WriteGate is closed, so the guarded exchange holds back the delete while the daemon
  // itself would accept it.
  const apiread::Exchange closed = guardedSignInExchange(qm::Exchange, [] { return WriteGate(); });
  const int deletes = fake_->Deletes();
  agentSignInAttempt gated = Attempt("codex-sign-in-d", "sess-d");
  auto r = gated.remove(ctx, closed, false, false, timing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), kCloseSentence);
  // Compared with the count taken just before, because the test cares only about what this removal
  // sent.
  EXPECT_EQ(fake_->Deletes(), deletes);
  EXPECT_TRUE(fake_->Sessions().contains("codex-sign-in-d"));
}

TEST_F(AgentSignInTest, ANewSignInRemovesTheEarlierOneUnlessItsRemovalRuns) {
  // All three look like sign-in terminals. The first carries this workstation's marker and should
  // go, the second has it too but is already being removed, and the third belongs to another
  // workstation.
  fake_->Put(Session("codex-sign-in-old", "sess-old", "node-1/ws-uid"));
  fake_->Put(Session("codex-sign-in-busy", "sess-busy", "node-1/ws-uid"));
  fake_->Put(Session("codex-sign-in-else", "sess-else", "node-1/other-ws"));
  // Registers a removal as already running for this session, so the creation leaves it to that
  // removal and doesn't start a second one.
  AgentSignInTestPeer::AddCleanup(
      *app_, {.write = {.origin = "self"},
              .key = {.Namespace = "team", .Name = "codex-sign-in-busy"},
              .uid = "sess-busy"});
  nlohmann::json made = Create();
  ASSERT_FALSE(made.contains("failure")) << made;
  const auto sessions = fake_->Sessions();
  EXPECT_FALSE(sessions.contains("codex-sign-in-old"));
  EXPECT_TRUE(sessions.contains("codex-sign-in-busy"));
  EXPECT_TRUE(sessions.contains("codex-sign-in-else"));
  EXPECT_TRUE(sessions.contains(made["name"]));

  // A second sign-in retires the first in the background.
  const std::string first = made["name"];
  // The first session is now the app's held attempt, so it is retired instead of being found by
  // the search for earlier ones. That happens in the background, hence the wait of up to 200 times
  // 10ms, two seconds.
  made = Create();
  ASSERT_FALSE(made.contains("failure")) << made;
  for (int i = 0; i < 200 && fake_->Sessions().contains(first); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fake_->Sessions().contains(first));

  // A listing that reports an origin error may be incomplete, so an earlier terminal can't be
  // ruled out and the creation stops.
  fake_->SetOriginErrors({{{"origin", "self"}, {"message", "down"}}});
  made = Create();
  EXPECT_EQ(made["failure"], "the app couldn\u2019t check for an earlier sign-in terminal");
}

TEST_F(AgentSignInTest, TheScreenWatchCountsFailedReads) {
  nlohmann::json made = Create();
  const std::string name = made["name"];
  // Only the screen search is made to fail, so the creation above and everything else still work.
  fake_->SetBefore([](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
    if (r.path.ends_with("/search")) {
      return qmtest::Response::Status(409, "TerminalPaneNotRecorded", "not yet");
    }
    return std::nullopt;
  });
  // While starting, the screen not recorded yet is no failure.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Call("agentSignInState", {name}), "true,\"waiting\"");
  // Passes the 60s starting time, after which the same answer counts as a failure.
  clock_.Advance(61s);
  // Failures one to four still answer "waiting"; the fifth reaches the limit and answers "manual".
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call("agentSignInState", {name}), "true,\"waiting\"");
  EXPECT_EQ(Call("agentSignInState", {name}), "true,\"manual\"");
}

TEST_F(AgentSignInTest, ThePaneOpensOnlyForTheListedSessionOfTheAttempt) {
  EXPECT_THAT(Call("openAgentSignIn", {"x", false, "gemini"}),
              HasSubstr("couldn\xE2\x80\x99t start this sign-in"));
  nlohmann::json made = Create();
  const std::string name = made["name"];
  // Not listed yet: no pane.
  EXPECT_THAT(Call("openAgentSignIn", {name, false, "codex"}), HasSubstr("start Codex sign-in"));
}

// The sign-in terminal's pane is an ordinary terminal pane whose attach is
// fenced to the session the attempt created: the tool is told the session's
// uid, its origin and the workstation's uid, so a session of the same name
// made since is never attached to.
class AgentSignInPaneTest : public AgentSignInTest {
 protected:
  // The tool is prepared in the constructor, which runs before SetUp makes the app. It greets with
  // "$ ", which the page waits for below.
  AgentSignInPaneTest() {
    tool_.On(qmtest::Match::Prefix({"terminal", "attach"}), qmtest::FakeAttachReply({.greet = "$ "}));
  }

  qmtest::FakeTool tool_;
  // The fake tool's directory comes first, so it is found ahead of an installed tool of the same
  // name.
  qmtest::ScopedEnv path_{"PATH", tool_.Dir() + ":/usr/bin:/bin"};
};

TEST_F(AgentSignInPaneTest, ThePaneOpensThroughTheRelayWithTheAttemptsFence) {
  nlohmann::json made = Create();
  ASSERT_FALSE(made.contains("failure")) << made;
  const std::string name = made["name"];
  // The page never gets the uid, so the test takes it from the attempt itself to list a matching
  // row.
  const std::string uid = AgentSignInTestPeer::Attempt(*app_)->uid;
  ASSERT_FALSE(uid.empty());
  auto [agent, known] = signInAgentFor("codex");
  // The fleet read lists the session the attempt made.
  TerminalSession row = SessionRow("team", name, {{agent.pane, 1}});
  row.UID = uid;
  // Sets the app's rows directly; opening is refused as long as no row with the attempt's name and
  // uid is listed.
  TerminalPanesTestPeer::List(*app_, {row});

  const std::string answer = Call("openAgentSignIn", {name, false, "codex"});
  ASSERT_THAT(answer, StartsWith("true,"));
  const nlohmann::json open = nlohmann::json::parse(answer.substr(5));
  EXPECT_EQ(open["pane"], agent.pane);
  ASSERT_THAT(open.value("url", ""), StartsWith("ws://127.0.0.1:"));

  // Connects as the page would. The greeting shows that the tool's output arrives, and the text
  // coming back after the write shows that input gets through too.
  Page page(open["url"]);
  ASSERT_FALSE(page.ec) << page.ec.message();
  EXPECT_THAT(page.ReadUntil("$ "), HasSubstr("$ "));
  page.Write("hello\n");
  EXPECT_THAT(page.ReadUntil("hello"), HasSubstr("hello"));

  // The complete argument list, in order. The three fence values at the end come from the attempt,
  // so a change to how the relay builds its attach command shows up here.
  const std::vector<std::string> fenced = {
      "terminal", "attach",        name, "-n",           "team", "--streams", "--session-uid",
      uid,        "--session-origin", "self", "--workstation-uid", "ws-uid"};
  EXPECT_THAT(tool_.InvocationArgs(), ::testing::Contains(fenced));
  // Listed under another uid: the attempt's session is gone, no pane opens.
  row.UID = "sess-other";
  TerminalPanesTestPeer::List(*app_, {row});
  EXPECT_THAT(Call("openAgentSignIn", {name, true, "codex"}), HasSubstr("start Codex sign-in"));
}

// No close call is made here: ending the app must itself remove the terminal, or it would stay
// behind on the workstation.
TEST_F(AgentSignInTest, ClosingTheAppRemovesTheAttempt) {
  nlohmann::json made = Create();
  ASSERT_FALSE(made.contains("failure"));
  // Measured on the real clock, since the fake one doesn't move by itself. The limit shows that
  // closing doesn't hang on the removal.
  const auto start = std::chrono::steady_clock::now();
  app_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Checked without a wait, so the removal has to be finished when Close returns. TearDown calls
  // Close once more, which must do no harm.
  EXPECT_TRUE(fake_->Sessions().empty());
}

}  // namespace
}  // namespace qm::bridge
