// Held sessions raced: a close while the open still waits for the hello, an
// open of the same key joining a pending one, and Close of the App with
// streams still attached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using ::testing::HasSubstr;

constexpr const char* kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1"})";
constexpr const char* kFrame = R"({"v":1,"kind":"frame","frame":{"event":{"run":1,"seq":2}}})";

std::string pathWithTool(const FakeTool& tool) {
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

class SessionStreamRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host h = rec_.MakeHost();
    h.SessionsEnabled = true;
    app_ = New(std::move(h));
  }
  void TearDown() override { app_->Close(); }

  std::string Send(std::string_view fn, std::string_view args) {
    return SendCall(*app_, rec_, fn, args);
  }

  qmtest::TempHome home_;
  FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  HostRecorder rec_;
  std::unique_ptr<App> app_;
};

TEST_F(SessionStreamRaceTest, ACloseDuringTheOpenDecidesItsAnswerForEveryWaiter) {
  // The hello comes late, so both opens wait while the close happens.
  tool_.On(Match::Prefix({"agentsession", "attach"}),
           Reply{.delay = std::chrono::seconds(30), .lines = {kHello, kFrame}});
  std::string first, second;
  std::thread a([&] { first = Send("openSession", R"(["team","s1","u1"])"); });
  ASSERT_TRUE(tool_.WaitForInvocations(base::Context::Background(), 1));
  std::thread b([&] { second = Send("openSession", R"(["team","s1","u1"])"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
  a.join();
  b.join();
  EXPECT_THAT(first, HasSubstr("the session was closed"));
  EXPECT_THAT(second, HasSubstr("the session was closed"));
  // Only one stream was started for the two opens.
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST_F(SessionStreamRaceTest, CloseOfTheAppStopsAttachedStreams) {
  tool_.On(Match::Prefix({"agentsession", "attach"}),
           Reply{.lines = {kHello, kFrame}, .line_pause = std::chrono::seconds(30)});
  EXPECT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend":false)"));
  // Returns once the stream's child and reader are gone, well before the
  // stream would have ended by itself.
  const auto start = std::chrono::steady_clock::now();
  app_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qm::bridge
