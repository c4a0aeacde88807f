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

TEST_F(SessionStreamRaceTest, AnOpenStillWaitingWhenItIsEvictedIsClosed) {
  // "a" waits for its hello while three others open after it.
  tool_.On(Match::Prefix({"agentsession", "attach", "a"}),
           Reply{.delay = std::chrono::seconds(30), .lines = {kHello}});
  for (const std::string name : {"b", "c", "d"}) {
    tool_.On(Match::Prefix({"agentsession", "attach", name}),
             Reply{.lines = {R"({"v":1,"kind":"hello","namespace":"team","session":")" + name +
                                 R"(","uid":"u1"})",
                             kFrame},
                   .line_pause = std::chrono::seconds(30)});
  }
  std::string first;
  std::thread a([&] { first = Send("openSession", R"(["team","a","u1"])"); });
  ASSERT_TRUE(tool_.WaitForInvocations(base::Context::Background(), 1));
  for (const std::string name : {"b", "c", "d"}) {
    EXPECT_THAT(Send("openSession", R"(["team",")" + name + R"(","u1"])"),
                HasSubstr(R"("name":")" + name + R"(","uid":"u1")"));
  }
  a.join();
  EXPECT_THAT(first, HasSubstr("the session was closed"));
  for (const std::string name : {"b", "c", "d"}) {
    EXPECT_THAT(Send("sessionStreamState", R"(["team",")" + name + R"(","u1",0])"),
                HasSubstr(R"("attached":true)"))
        << name;
  }
  // The evicted key holds nothing: it opens afresh (and waits again).
  EXPECT_THAT(Send("sessionStreamState", R"(["team","a","u1",0])"),
              HasSubstr(R"("attached":false)"));
}

TEST_F(SessionStreamRaceTest, OpensOfOneKeyShareTheFirstOnesAnswer) {
  tool_.On(Match::Prefix({"agentsession", "attach"}),
           Reply{.delay = std::chrono::milliseconds(500),
                 .lines = {kHello, kFrame},
                 .line_pause = std::chrono::seconds(30)});
  std::string answers[3];
  std::thread opens[3];
  for (int i = 0; i < 3; ++i) {
    opens[i] = std::thread([&, i] { answers[i] = Send("openSession", R"(["team","s1","u1"])"); });
  }
  for (std::thread& t : opens) t.join();
  EXPECT_THAT(answers[0], HasSubstr(R"(true,{"namespace":"team","name":"s1","uid":"u1")"));
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  int attaches = 0;
  for (const auto& args : tool_.InvocationArgs())
    attaches += args.size() > 1 && args[1] == "attach";
  EXPECT_EQ(attaches, 1);
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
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
