// Planning an agent sign-in through the bridge's door, against the fake
// daemon: the workstation check and the login way of each agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/internal/bridge/dispatch_test_util.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;

// The app is built with the other members, before SetUp starts the daemon, so the daemon has to be
// listening only by the time a test calls Plan.
class PlanSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  void ServeWorkstation(int status, nlohmann::json body) {
    // Building the route with the same ReadAt call as the planner keeps the served path equal to
    // the requested one.
    const localapi::Request req =
        localapi::ReadAt("hub", api::WorkstationsGroupVersion(), "workstations", "team", "w1");
    daemon_->Serve(qmtest::Route::Exact("GET", req.Target), qmtest::Response::Json(status, body.dump()));
  }
  std::string Plan(std::string agent, std::string uid = "ws-uid") {
    // The mixed case of "Origin" and "NAME" is deliberate: a plan succeeds only if keys are
    // matched whatever their case.
    nlohmann::json target = {{"agent", agent}, {"Origin", "hub"}, {"namespace", "team"},
                             {"NAME", "w1"},   {"uid", uid}};
    return SendCall(*app_, rec_, "planAgentSignIn", nlohmann::json::array({target}).dump());
  }

  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // variable points at it, and the app goes before the daemon and the recorder.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  HostRecorder rec_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  std::unique_ptr<App> app_ = New(rec_.MakeHost());  // every route off
};

nlohmann::json workstation(std::string uid) {
  return {{"apiVersion", api::WorkstationsGroupVersion()},
          {"kind", "Workstation"},
          {"metadata", {{"name", "w1"}, {"namespace", "team"}, {"uid", uid}}},
          {"status", {{"phase", "Running"}}}};
}

TEST_F(PlanSignInTest, EachAgentsWayWithTheFullCommandOutsideTheApp) {
  // The uid equals Plan's default, so the identity check passes and the answers depend on the
  // agent alone.
  ServeWorkstation(200, workstation("ws-uid"));
  // Codex's browser callback port is not forwarded here: the device code.
  EXPECT_EQ(Plan("codex"),
            R"(true,{"command":"codex login --device-auth","flow":"code"})");
  // The leading "env -u" appears only in the full command, so this also shows that the shorter
  // displayed form was not returned.
  EXPECT_THAT(Plan("claude"), HasSubstr(R"("command":"env -u CLAUDE_CODE_OAUTH_TOKEN)"));
  EXPECT_THAT(Plan("claude"), HasSubstr(R"("flow":"browser")"));
}

TEST_F(PlanSignInTest, RefusalsAreTheSentences) {
  ServeWorkstation(200, workstation("other-uid"));
  // An unknown agent is refused before the workstation is read, hence a different sentence. The
  // escapes spell the typographic apostrophe in UTF-8; the following "t" is no hex digit, so it
  // ends the last one.
  EXPECT_THAT(Plan("gemini"), HasSubstr("the app couldn\xE2\x80\x99t start this sign-in"));
  qmtest::LogCapture log;
  // The served uid is "other-uid" while Plan asks for "ws-uid", so a 200 answer is still refused.
  EXPECT_THAT(Plan("codex"), HasSubstr("the app couldn\xE2\x80\x99t read this workstation"));
  EXPECT_TRUE(log.Contains("for a different or deleted workstation"));
  // An empty uid is turned down before any request goes out.
  EXPECT_THAT(Plan("codex", ""), HasSubstr("the app couldn\xE2\x80\x99t read this workstation"));
  ServeWorkstation(403, {{"kind", "Status"}, {"reason", "Forbidden"}});
  EXPECT_THAT(Plan("codex"), HasSubstr("couldn\xE2\x80\x99t read this workstation"));
  EXPECT_TRUE(log.Contains("codex sign-in: couldn't read the workstation: GET "));
}

}  // namespace
}  // namespace qm::bridge
