// The session verbs against the fake daemon and the fake tool, with the
// write gate open and closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_verbs.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using qmtest::Failure;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// WriteGateOf accepts these types although they are local to the test, so it must find its facts
// by member name. Renaming a member here breaks that call.
struct daemonFacts {
  bool Running = false;
  std::string Version{};
};
struct statusFacts {
  daemonFacts Daemon{};
  std::string CLIVersion{};
};

// Both versions are "1.0" whether the gate is open or closed, so Running alone decides between the
// two.
WriteGate Gate(bool open) {
  return WriteGateOf(statusFacts{{.Running = open, .Version = "1.0"}, "1.0"});
}

using Verb = std::function<Result(const WriteGate&, std::string_view ns, std::string_view name,
                                  std::string_view uid, const Launcher&)>;

// One verb together with the exact words the tool must receive. toolArgs holds only for the
// session it names, so tests that call with another namespace or name must not compare against it.
struct VerbCase {
  const char* name;
  Verb verb;
  Args toolArgs;  // for team/fix with uid u-1
};

std::vector<VerbCase> Verbs() {
  const base::Context ctx;
  // Adapts the five functions that share one signature. ctx is captured by value because the
  // returned verbs outlive this function. The launcher is passed explicitly, since a default
  // argument is not available through a function pointer. Rename has an extra text parameter and
  // needs its own lambda below.
  auto power = [ctx](auto fn) {
    return
        [ctx, fn](const WriteGate& g, std::string_view ns, std::string_view name,
                  std::string_view uid, const Launcher& l) { return fn(ctx, g, ns, name, uid, l); };
  };
  return {
      {"done",
       power(MarkSessionDone),
       {"agentsession", "done", "fix", "-n", "team", "--session-uid", "u-1"}},
      {"stop",
       power(StopSession),
       {"agentsession", "stop", "fix", "-n", "team", "--session-uid", "u-1"}},
      {"resume",
       power(ResumeSession),
       {"agentsession", "resume", "fix", "-n", "team", "--session-uid", "u-1"}},
      {"restart",
       power(RestartSession),
       {"agentsession", "restart", "fix", "-n", "team", "--session-uid", "u-1"}},
      {"delete",
       power(DeleteSession),
       {"agentsession", "delete", "fix", "-n", "team", "--session-uid", "u-1"}},
      {"rename",
       [ctx](const WriteGate& g, std::string_view ns, std::string_view name, std::string_view uid,
             const Launcher& l) { return SetSessionDisplayName(ctx, g, ns, name, uid, "New", l); },
       {"agentsession", "set-display-name", "-n", "team", "--session-uid", "u-1", "--", "fix",
        "New"}},
  };
}

// The namespace, name and uid are those the tests pass to the verbs, so the session read from the
// daemon is the incarnation the write is meant for.
std::string SessionJSON() {
  return nlohmann::json{
      {"apiVersion", api::WorkstationsGroupVersion()},
      {"kind", "AgentSession"},
      {"metadata",
       {{"namespace", "team"}, {"name", "fix"}, {"uid", "u-1"}, {"resourceVersion", "3"}}},
      {"spec", {{"agent", "coder"}}},
      {"status", {{"phase", "Running"}, {"agentSessionID", "c1"}}}}
      .dump();
}

// Gives the tool a successful default answer but starts no daemon. A test that wants one calls
// StartDaemon and then ServeSession; one that wants none simply leaves both out.
class SessionVerbsTest : public qmtest::DaemonAndToolTest {
 protected:
  void SetUp() override { tool_.Default({.out = "ok\n"}); }
  // The prefix "/" matches whatever path a verb asks for, so these tests fix the route taken and
  // not the URL or the method. Reads and writes get the same session back.
  void ServeSession() {
    daemon_->Serve(Route::Prefix("GET", "/"), Response::Json(200, SessionJSON()));
    for (const char* method : {"PATCH", "PUT", "POST"}) {
      daemon_->Serve(Route::Prefix(method, "/"), Response::Json(200, SessionJSON()));
    }
    // A delete is answered with a Status object instead of the session.
    daemon_->Serve(Route::Prefix("DELETE", "/"),
                   Response::Json(200, R"({"kind":"Status","status":"Success"})"));
  }
};

TEST_F(SessionVerbsTest, GateClosedRunsTheTool) {
  // The daemon is up and would answer, so the zero requests at the end show that the closed gate,
  // not a missing daemon, sent the verbs to the tool.
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeSession();
  for (const VerbCase& c : Verbs()) {
    SCOPED_TRACE(c.name);
    // Cleared for each verb, so the list compared below holds exactly one run.
    tool_.ClearInvocations();
    Result r = c.verb(Gate(false), "team", "fix", "u-1", launcher_);
    EXPECT_TRUE(r.OK()) << r.Reason();
    EXPECT_FALSE(r.ViaAPI);
    EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(c.toolArgs));
  }
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(SessionVerbsTest, AnEmptyUIDIsStillPassed) {
  Result r = StopSession(base::Context(), Gate(false), "team", "fix", "", launcher_);
  EXPECT_TRUE(r.OK());
  // The empty uid has to arrive as a seventh word of its own, not vanish from the list.
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(Args{"agentsession", "stop", "fix", "-n", "team", "--session-uid", ""}));
}

TEST_F(SessionVerbsTest, GateOpenWritesThroughTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeSession();
  for (const VerbCase& c : Verbs()) {
    SCOPED_TRACE(c.name);
    // Without this, the requests of an earlier verb would satisfy the count below.
    daemon_->ClearRequests();
    Result r = c.verb(Gate(true), "team", "fix", "u-1", launcher_);
    EXPECT_TRUE(r.ViaAPI);
    EXPECT_GT(daemon_->RequestCount(), 0u);
  }
  // The tool's record is not cleared in the loop, so this one check covers all six verbs.
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

TEST_F(SessionVerbsTest, GateOpenWithoutADaemonIsRefused) {
  // The session could not be read, so no connection was confirmed for the
  // write: the tool must not write in its place.
  for (const VerbCase& c : Verbs()) {
    SCOPED_TRACE(c.name);
    Result r = c.verb(Gate(true), "team", "fix", "u-1", launcher_);
    EXPECT_FALSE(r.OK());
    // This refusal is found in Stderr, whereas an unusable name or text is reported in Err.
    EXPECT_THAT(r.Stderr, HasSubstr("The control plane connection could not be confirmed."));
  }
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

TEST_F(SessionVerbsTest, ALostAnswerIsNotRetriedWithTheTool) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // The read succeeds, so each verb gets as far as sending its write. Only the writing methods
  // lose their answer.
  daemon_->Serve(Route::Prefix("GET", "/"), Response::Json(200, SessionJSON()));
  for (const char* method : {"PATCH", "PUT", "POST", "DELETE"}) {
    daemon_->Serve(Route::Prefix(method, "/"), Response::Failing(Failure::kCloseAfterRequest));
  }
  for (const VerbCase& c : Verbs()) {
    SCOPED_TRACE(c.name);
    Result r = c.verb(Gate(true), "team", "fix", "u-1", launcher_);
    EXPECT_FALSE(r.OK());
    // The connection closes after the request arrived, so the change may already have taken
    // effect. Running the tool as well could apply it twice, for example a second restart.
    EXPECT_TRUE(r.AnswerLost()) << r.Stderr;
  }
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

TEST_F(SessionVerbsTest, UnusableNamesRunNothing) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeSession();
  // Both gate states matter because the name check must come before the choice of route. That
  // makes 2 gates, 6 verbs and 3 name pairs, 36 calls without a single run or request.
  for (bool open : {false, true}) {
    for (const VerbCase& c : Verbs()) {
      SCOPED_TRACE(c.name);
      // The pairs cover a name that reads as an option, a namespace that reads as one, and an
      // empty namespace.
      for (auto [ns, name] : std::vector<std::pair<std::string, std::string>>{
               {"team", "--all"}, {"-A", "fix"}, {"", "fix"}}) {
        Result r = c.verb(Gate(open), ns, name, "u-1", launcher_);
        // Asserted and not just expected, because the next line reads through Err.
        ASSERT_TRUE(r.Err.has_value());
        EXPECT_EQ(r.Err->Text(), "the session has no usable namespace and name");
      }
    }
  }
  // The subject and level are valid, so only the name "-x" is left to refuse.
  const std::vector<std::string> subjects{"user:a"};
  Result share = ShareSession(base::Context(), "team", "-x", subjects, "read", "", launcher_);
  EXPECT_FALSE(share.OK());
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(SessionVerbsTest, ARefusedRenameRunsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeSession();
  // 65 letters are one over the limit, and " lead" is short but begins with a blank. Both get the
  // same sentence, because it states the whole rule and not the part that was broken.
  for (const std::string& text : {std::string(65, 'a'), std::string(" lead")}) {
    for (bool open : {false, true}) {
      Result r =
          SetSessionDisplayName(base::Context(), Gate(open), "team", "fix", "u-1", text, launcher_);
      EXPECT_EQ(r.ExitCode, 2);
      ASSERT_TRUE(r.Err.has_value());
      EXPECT_THAT(r.Err->Text(), HasSubstr("the display name must be at most 64 characters"));
    }
  }
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  EXPECT_EQ(daemon_->RequestCount(), 0u);

  // Clearing is not refused; the tool gets the name and the text after "--".
  Result cleared =
      SetSessionDisplayName(base::Context(), Gate(false), "team", "-fix-", "u-1", "", launcher_);
  EXPECT_FALSE(cleared.OK());  // the name check still holds for the session name
  // A text that begins with "-" is a permitted display name, and the "--" keeps the tool from
  // reading it as an option.
  Result r =
      SetSessionDisplayName(base::Context(), Gate(false), "team", "fix", "u-1", "-New", launcher_);
  EXPECT_TRUE(r.OK());
  // Just one run is recorded: the call with "-fix-" before it was refused and left no trace.
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(Args{"agentsession", "set-display-name", "-n", "team", "--session-uid",
                               "u-1", "--", "fix", "-New"}));
}

TEST_F(SessionVerbsTest, ShareRunsTheToolWithTrimmedWords) {
  // The blanks around the first subject must pass the check and be gone from the arguments, since
  // the trimmed form is what gets sent.
  const std::vector<std::string> subjects{" user:a@b.c ", "group:ops"};
  Result r =
      ShareSession(base::Context(), "team", "fix", subjects, "write", "  hello  ", launcher_);
  EXPECT_TRUE(r.OK()) << r.Reason();
  // The note " " trims to nothing, so the second expected list has no "--message".
  Result noNote = ShareSession(base::Context(), "team", "fix", subjects, "read", " ", launcher_);
  EXPECT_TRUE(noNote.OK());
  EXPECT_THAT(
      tool_.InvocationArgs(),
      ElementsAre(Args{"agentsession", "share", "fix", "--with", "user:a@b.c", "--with",
                       "group:ops", "--access", "write", "--message", "hello", "-n", "team"},
                  Args{"agentsession", "share", "fix", "--with", "user:a@b.c", "--with",
                       "group:ops", "--access", "read", "-n", "team"}));
  // Drops the two successful shares, so the final check speaks for the refused one alone.
  tool_.ClearInvocations();
  Result refused = ShareSession(base::Context(), "team", "fix", {}, "read", "", launcher_);
  // The exit code stays 0 on this refusal, unlike the 2 of a refused rename, so only Err tells
  // that it failed.
  EXPECT_EQ(refused.ExitCode, 0);
  ASSERT_TRUE(refused.Err.has_value());
  EXPECT_EQ(refused.Err->Text(), "name at least one person or group");
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

}  // namespace
}  // namespace qm
