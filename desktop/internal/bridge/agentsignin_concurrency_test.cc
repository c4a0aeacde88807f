// Confirmed closes of one sign-in terminal that race each other.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "desktop/internal/bridge/agentsignin_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "testing/fake_clock.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// The second close starts once the fake daemon has counted the first one's delete, and the test
// then checks that both succeed on a single delete. Polling the counter fixes the order of the two
// closes without guessing at thread timing.
TEST(AgentSignInConcurrencyTest, TwoConfirmedClosesShareOneSetOfRequests) {
  qmtest::TempDir home("qm-home-");
  qmtest::ScopedEnv homeEnv("QUARRYMINT_HOME", home.Path());
  auto daemon = qmtest::FakeDaemon::Start({.socket_path = home.Join("api.sock")});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  FakeTerminalSessions fake(**daemon);
  qmtest::FakeClock clock;
  HostRecorder rec;
  Host host = rec.MakeHost();
  host.Now = clock.NowFunc();
  std::unique_ptr<App> app = New(std::move(host));
  AgentSignInTestPeer::Ready(*app, clock.NowFunc());

  const nlohmann::json target = {{"agent", "codex"}, {"origin", "self"}, {"namespace", "team"},
                                 {"name", "w1"},     {"uid", "ws-uid"},   {"flow", "code"}};
  const std::string answer =
      SendCall(*app, rec, "createAgentSignIn", nlohmann::json::array({target, 80, 24}).dump());
  // A successful answer is "true," followed by the JSON, so dropping five characters leaves the
  // object to parse.
  const nlohmann::json made = nlohmann::json::parse(answer.substr(5));
  ASSERT_FALSE(made.contains("failure")) << answer;
  const std::string name = made["name"];

  // The deleted session lingers for a while, so that the second close
  // arrives while the first one still watches it go.
  fake.SetLinger(200);
  // Each thread writes its own result and the main thread reads them only after both joins, so no
  // lock is needed.
  base::Expected<> first, second;
  std::thread a([&] { first = AgentSignInTestPeer::Close(*app, name, true); });
  std::thread b([&] {
    while (fake.Deletes() == 0) std::this_thread::sleep_for(1ms);
    second = AgentSignInTestPeer::Close(*app, name, true);
  });
  a.join();
  b.join();
  // The streamed error() runs only when the expectation fails, which is when an error exists to be
  // read.
  EXPECT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_TRUE(second.has_value()) << second.error().Text();
  // A count of two would mean the second close sent its own request instead of sharing the first
  // one's.
  EXPECT_EQ(fake.Deletes(), 1);
  EXPECT_TRUE(fake.Sessions().empty());
  EXPECT_FALSE(AgentSignInTestPeer::Attempt(*app).has_value());
  app->Close();
}

}  // namespace
}  // namespace qm::bridge
