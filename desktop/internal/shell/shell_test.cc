#include "desktop/internal/shell/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/internal/shell/headless_platform.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// What the core side of a test receives, with a way to wait for it.
class Inbox {
 public:
  void Add(std::string text) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(text));
    }
    cv_.notify_all();
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return items_.size() >= n; });
  }
  std::vector<std::string> Items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

class HeadlessShellTest : public ::testing::Test {
 protected:
  HeadlessShellTest() {
    auto platform = std::make_unique<HeadlessPlatform>(/*keep_evals=*/true);
    headless_ = platform.get();
    shell_ = std::make_unique<Shell>(std::move(platform));
  }
  ~HeadlessShellTest() override {
    shell_->Quit();
    if (loop_.joinable()) loop_.join();
    // Its tasks reach the inboxes, so it goes first.
    shell_.reset();
  }

  Config BaseConfig() {
    Config config;
    config.Title = "Quarrymint";
    config.HTML = "<p>page</p>";
    config.LaunchedAtLogin = false;
    config.OnMessage = [this](std::string text) { messages_.Add(std::move(text)); };
    config.OnReady = [this] { events_.Add("ready"); };
    config.OnOpenTerminals = [this] { events_.Add("terminals"); };
    return config;
  }

  void Start(Config config) {
    loop_ = std::thread([this, config = std::move(config)]() mutable {
      shell_->Run(std::move(config));
      events_.Add("returned");
    });
    ASSERT_TRUE(headless_->WaitRunning(5s));
  }

  qmtest::TempHome home_;
  HeadlessPlatform* headless_ = nullptr;
  std::unique_ptr<Shell> shell_;
  Inbox messages_;
  Inbox events_;
  std::thread loop_;
};

TEST_F(HeadlessShellTest, CarriesMessagesEvalsAndQuits) {
  qmtest::LogCapture log;
  Start(BaseConfig());
  headless_->DeliverMessage(R"({"id":1,"fn":"getState","args":[]})");
  headless_->ChooseNotice("share-\"7\"");
  ASSERT_TRUE(messages_.WaitFor(2));
  EXPECT_THAT(messages_.Items(),
              testing::UnorderedElementsAre(R"({"id":1,"fn":"getState","args":[]})",
                                            R"({"fn":"noticeChosen","args":["share-\"7\""]})"));
  shell_->Eval("window.__qmPush({})");
  EXPECT_THAT(headless_->Evals(), ElementsAre("window.__qmPush({})"));
  EXPECT_EQ(headless_->Options().origin, "quarrymint-desktop://app");
  // The launch is decided and logged on the shell's own thread, which may
  // still be at it when WaitRunning returns.
  EXPECT_TRUE(log.WaitFor("shell: launch: opening the window", 5s));
  EXPECT_TRUE(headless_->Visible()) << "a person's start opens the window";

  // A quit from the menu asks the core once; the loop ends only on the core's Quit.
  headless_->RequestQuit();
  headless_->RequestQuit();
  ASSERT_TRUE(messages_.WaitFor(3));
  EXPECT_TRUE(headless_->Running());
  shell_->Quit();
  ASSERT_TRUE(events_.WaitFor(2));  // ready, returned
  std::vector<std::string> got = messages_.Items();
  EXPECT_EQ(got.back(), R"({"fn":"quitApp"})");
  EXPECT_EQ(std::count(got.begin(), got.end(), std::string(R"({"fn":"quitApp"})")), 1);
}

TEST_F(HeadlessShellTest, TerminalsAtLaunchOpenAfterTheFirstLoadOnce) {
  Config config = BaseConfig();
  config.TerminalsAtLaunch = true;
  Start(std::move(config));
  ASSERT_TRUE(events_.WaitFor(2));
  EXPECT_THAT(events_.Items(), ElementsAre("ready", "terminals"));
  headless_->OpenURL("quarrymint://terminals/");
  headless_->OpenURL("quarrymint://terminals");
  ASSERT_TRUE(events_.WaitFor(3));
  EXPECT_THAT(events_.Items(), ElementsAre("ready", "terminals", "terminals"));
}

TEST_F(HeadlessShellTest, UnwiredMessagesAreDroppedWithALine) {
  qmtest::LogCapture log;
  Config config = BaseConfig();
  config.OnMessage = nullptr;
  Start(std::move(config));
  headless_->DeliverMessage("12345");
  headless_->ChooseNotice("x");
  EXPECT_THAT(log.Lines(),
              Contains("shell: dropped a page message, OnMessage is not wired (5 bytes)"));
  EXPECT_THAT(log.Lines(), Contains("shell: dropped a chosen notice, OnMessage is not wired"));
}

TEST_F(HeadlessShellTest, AtLoginStartKeepsTheWindowClosed) {
  qmtest::LogCapture log;
  Config config = BaseConfig();
  config.LaunchedAtLogin = true;
  Start(std::move(config));
  // The decision is logged on the shell's own thread.
  EXPECT_TRUE(log.WaitFor("shell: launch: started at login, so the window stays closed", 5s));
  EXPECT_FALSE(headless_->Visible());
}

TEST_F(HeadlessShellTest, PanelsAnswerNothingWithoutADisplayOrOnTheMainThread) {
  Start(BaseConfig());
  // This test's thread built the Shell, so it counts as the main thread.
  EXPECT_EQ(shell_->ChooseOpen(false), std::vector<std::string>{});
  std::thread worker([&] {
    EXPECT_EQ(shell_->ChooseOpen(true), std::vector<std::string>{});
    EXPECT_EQ(shell_->ChooseSave("a.txt"), std::string());
    shell_->CancelChoosers();
    EXPECT_EQ(shell_->ChooseSave("a.txt"), std::string());
  });
  worker.join();
  auto posted = shell_->PostNotice("id", "title", "body", "Open");
  ASSERT_FALSE(posted);
}

TEST_F(HeadlessShellTest, SecondShellForTheSameHomeShowsTheFirst) {
  qmtest::LogCapture log;
  Config config = BaseConfig();
  config.Launch = LaunchBackground;
  Start(std::move(config));
  EXPECT_FALSE(headless_->Visible());

  // flock locks belong to the open file, so a second open in this process
  // meets the first one's lock just as another process would.
  auto second_platform = std::make_unique<HeadlessPlatform>();
  HeadlessPlatform* second = second_platform.get();
  Shell second_shell(std::move(second_platform));
  Config second_config = BaseConfig();
  second_config.TerminalsAtLaunch = true;
  ASSERT_TRUE(second_shell.Run(std::move(second_config)));
  EXPECT_FALSE(second->Running());
  EXPECT_THAT(log.Lines(),
              Contains("another instance is already running — asked it to show its window"));
  ASSERT_TRUE(events_.WaitFor(2));
  EXPECT_THAT(events_.Items(), ElementsAre("ready", "terminals"));
  EXPECT_TRUE(headless_->Visible());
}

// A -background run lives for days: its platform keeps no script unless a
// test asks it to.
TEST(HeadlessPlatformTest, KeepsScriptsOnlyWhenAsked) {
  HeadlessPlatform quiet;
  quiet.Eval("window.__qmPush({})");
  EXPECT_THAT(quiet.Evals(), ElementsAre());
  HeadlessPlatform recording(/*keep_evals=*/true);
  recording.Eval("window.__qmPush({})");
  EXPECT_THAT(recording.Evals(), ElementsAre("window.__qmPush({})"));
}

}  // namespace
}  // namespace qm::shell
