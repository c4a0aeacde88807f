// The account status reads and sign-out with the fake daemon at
// <home>/api.sock and the fake tool in the application's bin folder, so
// that each test sees which of the two answered.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;

const char kDeviceDoc[] =
    R"({"daemon":{"pid":42,"version":"1.5.0"},"dataDir":"/data","nodeUID":"node-1",)"
    R"("origins":[{"name":"prod","url":"https://prod.example","loggedIn":true,)"
    R"("reachable":true,"needsReauth":false}],"placements":[]})";
const char kToolDoc[] =
    R"({"cliVersion":"1.5.0","dataDir":"/data","daemon":{"running":false,"pid":0,"version":""},)"
    R"("origins":[{"name":"prod","url":"https://prod.example","loggedIn":true,"reachable":true,)"
    R"("needsReauth":false,"groups":{"acme":["dev"]}}]})";

class AuthReadsTest : public qmtest::DaemonAndToolTest {
 protected:
  void StartDaemon(Response status) {
    ASSERT_NO_FATAL_FAILURE(DaemonAndToolTest::StartDaemon());
    daemon_->Serve(Route::Exact("GET", "/device/v1/status"), std::move(status));
  }
  std::vector<std::vector<std::string>> ToolArgs() const { return tool_.InvocationArgs(); }

  const base::Context ctx_ = base::Context::Background();
};

const std::vector<std::string> kStatusArgs = {"auth", "status", "-o", "json"};

TEST_F(AuthReadsTest, DaemonAnswerIsUsedAndTheToolNotRun) {
  StartDaemon(Response::Json(200, kDeviceDoc));
  tool_.On(Match::Exact(kStatusArgs), {.out = kToolDoc});
  auto [status, r] = Status(ctx_, launcher_);
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_TRUE(r.ViaAPI);
  ASSERT_TRUE(status.Read);
  EXPECT_EQ(status.Daemon, (Daemon{.Running = true, .Pid = 42, .Version = "1.5.0"}));
  EXPECT_EQ(status.NodeUID, "node-1");
  ASSERT_EQ(status.Origins.size(), 1u);
  EXPECT_EQ(status.Origins[0].Host, "prod.example");
  EXPECT_TRUE(ToolArgs().empty());
}

TEST_F(AuthReadsTest, DaemonRefusalIsTheAnswer) {
  StartDaemon(Response::Status(500, "InternalError", "store is locked"));
  tool_.On(Match::Exact(kStatusArgs), {.out = kToolDoc});
  auto [status, r] = Status(ctx_, launcher_);
  EXPECT_FALSE(r.OK());
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_EQ(status, AuthStatus{});
  EXPECT_TRUE(ToolArgs().empty());
}

TEST_F(AuthReadsTest, UnreachableDaemonFallsBackToTheTool) {
  struct Case {
    const char* name;
    qmtest::Reply reply;
    bool read;
  };
  const std::vector<Case> cases = {
      {"tool answers", {.out = kToolDoc}, true},
      {"tool fails", {.err = "boom\n", .exit_code = 1}, false},
      {"tool output garbled", {.out = "{"}, false},
  };
  for (const Case& c : cases) {
    FakeTool tool(app_.At("app/bin"));
    tool.On(Match::Exact(kStatusArgs), c.reply);
    auto [status, r] = Status(ctx_, launcher_);
    EXPECT_FALSE(r.ViaAPI) << c.name;
    EXPECT_EQ(status.Read, c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(status.CLIVersion, "1.5.0");
      ASSERT_EQ(status.Origins.size(), 1u);
      EXPECT_TRUE(status.Origins[0].Groups.has_value());
    }
    ASSERT_EQ(tool.Invocations().size(), 1u) << c.name;
    EXPECT_EQ(tool.Invocations()[0].args, kStatusArgs);
  }
}

TEST_F(AuthReadsTest, GroupsComeFromTheToolEvenWithADaemon) {
  StartDaemon(Response::Json(200, kDeviceDoc));
  tool_.On(Match::Exact(kStatusArgs), {.out = kToolDoc});
  std::optional<std::map<std::string, OriginGroups>> got = ReadOriginGroups(ctx_, launcher_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::map<std::string, OriginGroups>{
                      {"prod", {.ByOrg = {{"acme", {"dev"}}}, .Unreadable = false}}}));

  FakeTool failing(app_.At("app/bin"));
  failing.On(Match::Exact(kStatusArgs), {.exit_code = 1});
  EXPECT_FALSE(ReadOriginGroups(ctx_, launcher_).has_value());
}

TEST_F(AuthReadsTest, LogoutPassesTheOriginAsOneArgument) {
  tool_.On(Match::Prefix({"auth", "logout"}), {.out = "signed out\n"});
  EXPECT_TRUE(Logout(ctx_, "prod cluster", launcher_).OK());
  Result refused = Logout(ctx_, "-o", launcher_);
  EXPECT_FALSE(refused.OK());
  ASSERT_TRUE(refused.Err.has_value());
  EXPECT_TRUE(base::Is(*refused.Err, ErrOptionLikeArgument));
  EXPECT_EQ(ToolArgs(),
            (std::vector<std::vector<std::string>>{{"auth", "logout", "prod cluster"}}));
}

}  // namespace
}  // namespace qm
