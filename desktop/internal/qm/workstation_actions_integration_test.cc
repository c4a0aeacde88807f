// The workstation actions against the fake daemon at <home>/api.sock and the
// fake tool in the application's bin folder: which of the two each action
// reached under each gate and failure, and the tool's exact argv.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/lost_answer.h"
#include "desktop/internal/qm/workstation_actions.h"
#include "desktop/internal/qm/workstation_reads.h"
#include "desktop/internal/qm/write_gate.h"
#include "pkg/api/domain.h"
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

struct TestStatus {
  struct {
    bool Running = false;
    std::string Version;
  } Daemon;
  std::string CLIVersion;
};

WriteGate OpenGate() {
  return WriteGateOf(
      TestStatus{.Daemon = {.Running = true, .Version = "1.2.3"}, .CLIVersion = "1.2.3"});
}

std::string WorkstationJSON(std::string_view spec) {
  return std::string(R"({"apiVersion":"workstations.)") + std::string(api::APIGroupDomain()) +
         R"(/v1","kind":"Workstation","metadata":{"name":"w1","namespace":"team",)"
         R"("resourceVersion":"5"},"spec":)" +
         std::string(spec) + R"(,"status":{"phase":"Stopped"}})";
}

class ActionsTest : public qmtest::DaemonAndToolTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    tool_.On(Match::Prefix({}), {.out = "by the tool\n"});
  }

  // The daemon holds w1 in team with spec, and answers every write with
  // write_answer.
  void Script(std::string_view spec, const Response& write_answer) {
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    tool_.ClearInvocations();
    daemon_->Serve(Route::Prefix("GET", "/"), Response::Json(200, WorkstationJSON(spec)));
    daemon_->Serve(Route::Exact("GET", apiread::DeviceStatusRequest().Target),
                   Response::Json(200, R"({"daemon":{"pid":1,"version":"v"},"origins":[]})"));
    for (const char* m : {"POST", "PUT", "PATCH", "DELETE"}) {
      daemon_->Serve(Route::Prefix(m, "/"), write_answer);
    }
  }

  std::size_t Writes() const {
    std::size_t n = 0;
    for (const auto& r : daemon_->Requests()) n += r.method != "GET";
    return n;
  }
  std::vector<std::vector<std::string>> ToolArgs() const { return tool_.InvocationArgs(); }
};

TEST_F(ActionsTest, PowerAndDeleteTakeTheWriteRoad) {
  using Action = std::function<Result(const WriteFacts&)>;
  struct Verb {
    const char* name;
    std::string spec;  // the object as the daemon holds it
    Response done;     // the daemon's answer to a write that took effect
    Action run;
    Args argv;
  };
  const base::Context ctx;
  const std::vector<Verb> verbs = {
      {"start",
       R"({"stopped":true})",
       Response::Json(200, WorkstationJSON("{}")),
       [&](const WriteFacts& f) { return Start(ctx, f, "team", "w1", launcher_); },
       {"workstation", "start", "w1", "-n", "team"}},
      {"stop",
       "{}",
       Response::Json(200, WorkstationJSON(R"({"stopped":true})")),
       [&](const WriteFacts& f) { return Stop(ctx, f, "team", "w1", launcher_); },
       {"workstation", "stop", "w1", "-n", "team"}},
      {"restart",
       "{}",
       Response::Json(200, WorkstationJSON("{}")),
       [&](const WriteFacts& f) { return Restart(ctx, f, "team", "w1", launcher_); },
       {"workstation", "restart", "w1", "-n", "team"}},
      {"delete",
       "{}",
       Response::Text(200, ""),
       [&](const WriteFacts& f) { return DeleteWorkstation(ctx, f, "team", "w1", launcher_); },
       {"workstation", "delete", "w1", "-n", "team", "-y"}},
  };
  // With the gate open and no daemon at all, the read before the write fails
  // in transport, which is the control plane's refusal rather than a reason
  // to hand the write to the tool.
  enum class Went { kTool, kDaemon, kRefused, kLost };
  struct Case {
    const char* name;
    bool open;
    std::optional<Response> write;  // none: the write takes effect
    bool no_daemon;
    Went want;
    std::size_t writes;  // write requests the daemon saw
  };
  const std::vector<Case> cases = {
      {"gate closed", false, std::nullopt, false, Went::kTool, 0},
      {"gate open, ok", true, std::nullopt, false, Went::kDaemon, 1},
      {"gate open, no daemon", true, std::nullopt, true, Went::kRefused, 0},
      {"gate open, a write route the daemon lacks: not sent", true,
       Response::Text(404, "404 page not found"), false, Went::kTool, 1},
      {"gate open, closed before reading the write", true,
       Response::Failing(Failure::kCloseBeforeRequest), false, Went::kLost, 1},
      {"gate open, answer lost", true, Response::Failing(Failure::kCloseAfterRequest), false,
       Went::kLost, 1},
      {"gate open, refused", true, Response::Status(403, "Forbidden", "not yours"), false,
       Went::kRefused, 1},
  };
  for (const Verb& v : verbs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      Script(v.spec, c.write.value_or(v.done));
      std::optional<qmtest::ScopedEnv> elsewhere;
      if (c.no_daemon) elsewhere.emplace("QUARRYMINT_HOME", home_.Join("nowhere"));
      const Result r = v.run(WriteFacts{.Gate = c.open ? OpenGate() : WriteGate(), .Home = ""});
      EXPECT_EQ(Writes(), c.writes);
      if (!c.open) {
        EXPECT_EQ(daemon_->RequestCount(), 0u);
      }
      switch (c.want) {
        case Went::kTool:
          EXPECT_THAT(ToolArgs(), ElementsAre(v.argv));
          EXPECT_FALSE(r.ViaAPI);
          EXPECT_EQ(r.Output, "by the tool\n");
          break;
        case Went::kDaemon:
          EXPECT_THAT(ToolArgs(), ElementsAre());
          EXPECT_TRUE(r.ViaAPI);
          EXPECT_TRUE(r.OK()) << r.Reason();
          break;
        case Went::kRefused:
          EXPECT_THAT(ToolArgs(), ElementsAre());
          EXPECT_TRUE(r.ViaAPI);
          EXPECT_EQ(r.ExitCode, 1);
          EXPECT_FALSE(r.AnswerLost());
          break;
        case Went::kLost:
          EXPECT_THAT(ToolArgs(), ElementsAre());
          EXPECT_TRUE(r.AnswerLost());
          EXPECT_EQ(r.Stderr, lostAnswerText);
          break;
      }
    }
  }
}

TEST_F(ActionsTest, OriginWritesDefaultToSelfAndTheToolGetsPositionalArgs) {
  const base::Context ctx;
  struct Case {
    const char* name;
    std::function<Result()> run;
    Args argv;
  };
  const std::vector<Case> cases = {
      {"licence, given origin",
       [&] {
         return AcceptModelLicense(ctx, WriteGate(), "hub", "team", "m1", "apache", launcher_);
       },
       {"modelendpoint", "accept-license", "m1", "apache", "-n", "team", "--to", "hub"}},
      {"licence, empty origin",
       [&] { return AcceptModelLicense(ctx, WriteGate(), "", "team", "m1", "apache", launcher_); },
       {"modelendpoint", "accept-license", "m1", "apache", "-n", "team", "--to", "self"}},
      {"authorization, no namespace",
       [&] { return DeleteUserAuthorization(ctx, WriteGate(), "", "", "gh", launcher_); },
       {"userauthorization", "delete", "gh", "--to", "self"}},
      {"authorization, namespace",
       [&] { return DeleteUserAuthorization(ctx, WriteGate(), "hub", "team", "gh", launcher_); },
       {"userauthorization", "delete", "gh", "--to", "hub", "-n", "team"}},
      {"editor",
       [&] { return OpenEditor(ctx, "team", "w1", launcher_); },
       {"workstation", "code", "w1", "-n", "team"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script("{}", Response::Text(200, ""));
    const Result r = c.run();
    EXPECT_TRUE(r.OK()) << r.Reason();
    EXPECT_THAT(ToolArgs(), ElementsAre(c.argv));
    EXPECT_EQ(daemon_->RequestCount(), 0u);
  }
}

TEST_F(ActionsTest, OriginWritesWithTheGateOpen) {
  const base::Context ctx;
  struct Case {
    const char* name;
    Response write;
    bool want_tool;
  };
  const std::vector<Case> cases = {
      {"a write route the daemon lacks: not sent", Response::Text(405, "method not allowed"), true},
      {"answer lost", Response::Failing(Failure::kCloseAfterRequest), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script("{}", c.write);
    const Result r = DeleteUserAuthorization(ctx, OpenGate(), "", "team", "gh", launcher_);
    EXPECT_GE(Writes(), 1u);
    if (c.want_tool) {
      EXPECT_THAT(ToolArgs(), ElementsAre(Args{"userauthorization", "delete", "gh", "--to", "self",
                                               "-n", "team"}));
    } else {
      EXPECT_THAT(ToolArgs(), ElementsAre());
      EXPECT_TRUE(r.AnswerLost()) << r.Reason();
    }
  }

  // The daemon's refusal of a licence stands; the tool is not asked instead.
  Script("{}", Response::Text(200, ""));
  const Result r = AcceptModelLicense(ctx, OpenGate(), "", "team", "m1", "apache", launcher_);
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_FALSE(r.OK());
  EXPECT_THAT(r.Reason(), HasSubstr("apache"));
  EXPECT_THAT(ToolArgs(), ElementsAre());
}

TEST_F(ActionsTest, ValuesThatCouldBeReadAsOptionsNeverReachEitherPath) {
  const base::Context ctx;
  const WriteFacts open{.Gate = OpenGate(), .Home = ""};
  const std::vector<std::pair<const char*, std::function<Result()>>> cases = {
      {"start, name", [&] { return Start(ctx, open, "team", "--all", launcher_); }},
      {"stop, namespace", [&] { return Stop(ctx, WriteFacts(), "-A", "w1", launcher_); }},
      {"delete, upper case", [&] { return DeleteWorkstation(ctx, open, "team", "W1", launcher_); }},
      {"restart, slash", [&] { return Restart(ctx, open, "team", "../w1", launcher_); }},
      {"licence, licence",
       [&] { return AcceptModelLicense(ctx, open.Gate, "", "team", "m1", "--yes", launcher_); }},
      {"licence, origin",
       [&] { return AcceptModelLicense(ctx, open.Gate, "-x", "team", "m1", "mit", launcher_); }},
      {"authorization, origin",
       [&] { return DeleteUserAuthorization(ctx, WriteGate(), "--all", "", "gh", launcher_); }},
      {"authorization, name",
       [&] { return DeleteUserAuthorization(ctx, WriteGate(), "", "", "-gh", launcher_); }},
      {"editor", [&] { return OpenEditor(ctx, "team", "-w1", launcher_); }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    Script("{}", Response::Text(200, ""));
    const Result r = run();
    EXPECT_FALSE(r.OK());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.Reason().empty());
    EXPECT_THAT(ToolArgs(), ElementsAre());
    EXPECT_EQ(daemon_->RequestCount(), 0u);
  }
  EXPECT_EQ(Start(ctx, open, "team", "--all", launcher_).Reason(),
            R"("--all" is not a workstation name in a namespace "team")");
  EXPECT_FALSE(OpenShell("team", "-w1", launcher_).has_value());
}

}  // namespace
}  // namespace qm
