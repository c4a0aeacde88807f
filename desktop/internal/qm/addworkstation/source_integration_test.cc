// The workstation source read with its real defaults: the fake daemon on
// <home>/api.sock and the fake tool on PATH, so each case shows which of the
// two answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "desktop/internal/qm/addworkstation/addworkstation.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::addworkstation {
namespace {

using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;

// The route holds the namespace and name, so a request for any other workstation would not match
// it.
constexpr char kPath[] = "/device/v1/namespaces/default/workstations/web";
constexpr char kWeb[] = R"({"kind":"Workstation","metadata":{"name":"web","namespace":"default"}})";
// Same workstation as kWeb plus a uid, so it passes the identity check and yet shows that the tool
// answered.
constexpr char kFromTool[] =
    R"({"kind":"Workstation","metadata":{"name":"web","namespace":"default","uid":"t"}})";

class SourceDefaultsTest : public testing::Test {
 protected:
  // The daemon starts here and not in a member initializer because a fatal assertion needs a void
  // function; when it fails, the test body is skipped.
  void SetUp() override {
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    // The newline after the JSON must be trimmed by the read, as the tests compare with the bare
    // constant.
    tool_.On(Match::Prefix({"workstation", "get"}), {.out = std::string(kFromTool) + "\n"});
  }

  // The order of the members matters: each environment override uses the one declared before it.
  // They are destroyed in reverse, so the variables are restored before the folder and tool they
  // point to go away.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv home_env_{"QUARRYMINT_HOME", home_.Path()};
  FakeTool tool_;
  qmtest::ScopedEnv path_env_{"PATH", tool_.PathPrepended(std::getenv("PATH"))};
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(SourceDefaultsTest, DaemonFirstThenTool) {
  daemon_->Serve(Route::Exact("GET", kPath), Response::Json(200, kWeb));
  // No Deps are passed, so the real daemon read and tool run are used.
  auto [json, r] = WorkstationSource(base::Context::Background(), "default", "web");
  EXPECT_EQ(json, kWeb);
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_TRUE(tool_.Invocations().empty());

  // A daemon that is not running: the tool answers.
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  auto [tool_json, tool_r] = WorkstationSource(base::Context::Background(), "default", "web");
  EXPECT_EQ(tool_json, kFromTool) << tool_r.Reason();
  EXPECT_FALSE(tool_r.ViaAPI);
  // The count covers the whole test, so one run also means that the first read added none.
  ASSERT_EQ(tool_.Invocations().size(), 1u);
  EXPECT_THAT(
      tool_.Invocations()[0].args,
      testing::ElementsAre("workstation", "get", "web", "--namespace=default", "-o", "json"));
}

TEST_F(SourceDefaultsTest, DaemonRefusalKeepsItsReason) {
  // Registered once, but it has to answer two reads: the one below and the one made by Source.
  daemon_->Serve(Route::Exact("GET", kPath),
                 Response::Status(404, "NotFound", "workstations \"web\" not found"));
  auto [json, r] = WorkstationSource(base::Context::Background(), "default", "web");
  EXPECT_EQ(json, "");
  EXPECT_EQ(r.StatusReason, "NotFound");
  EXPECT_NE(r.ExitCode, 0);
  // A 404 is the daemon's answer, not its absence, so the tool is not tried as a second opinion.
  EXPECT_TRUE(tool_.Invocations().empty());
  SourceReply reply = Source(base::Context::Background(), "default", "web");
  EXPECT_FALSE(reply.OK);
  EXPECT_THAT(reply.Error, testing::HasSubstr("not found"));
}

}  // namespace
}  // namespace qm::addworkstation
