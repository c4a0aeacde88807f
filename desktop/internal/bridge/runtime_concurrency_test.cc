// Overlapping runs around the local runtime card, the tools card and self
// removal: a dismissal racing a status read, Close during the version
// reads, and two confirmed removals at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/runtime_test_util.h"
#include "desktop/internal/qm/prefs.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using qmtest::Match;
using namespace std::chrono_literals;

constexpr std::string_view kNamedContext =
    "Context: Docker's current context is \"desk\", so docker commands do not reach this runtime "
    "(fix: qm local-runtime use-docker-context)\n";

// Bounds a wait, so that a tool run that never comes fails the test instead of hanging it.
base::Context within(std::chrono::seconds d) {
  return base::WithTimeout(base::Context::Background(), d).first;
}

class RuntimeRaceTest : public ::testing::Test {
 protected:
  qmtest::TempHome home_;
  qmtest::FakeTool tool_;
  // Declared after tool_ because its initializer calls tool_, and members are built in declaration
  // order. On the way out PATH is restored before the tool is destroyed. An unset PATH becomes an
  // empty string, since getenv then returns null.
  qmtest::ScopedEnv path_{"PATH",
                          tool_.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : "")};
  HostRecorder rec_;
};

TEST_F(RuntimeRaceTest, DismissalDuringACleanReadStays) {
  tool_.Default({.out = "Running\n" + std::string(kNamedContext)});
  auto app = New(rec_.MakeHost());
  RuntimeTestPeer::RefreshLocalRuntime(*app);
  ASSERT_EQ(RuntimeTestPeer::Copy(*app).DockerContextName, "desk");

  // The next read finds the runtime clean, but only after the user has
  // dismissed the finding it began under.
  tool_.Default({.delay = 2s, .out = "Running\n"});
  // The count starts again here, so the wait below sees the delayed read and not the earlier
  // refresh.
  tool_.ClearInvocations();
  std::thread read([&] { RuntimeTestPeer::RefreshLocalRuntime(*app); });
  ASSERT_TRUE(tool_.WaitForInvocations(within(10s), 1));
  EXPECT_EQ(SendCall(*app, rec_, "dismissDockerContext", R"(["desk"])"), "true,true");
  read.join();
  // The clean result arrives after the dismissal but was asked for before it, so neither the copy
  // in memory nor the stored one is cleared.
  EXPECT_EQ(RuntimeTestPeer::Dismissed(*app), "desk");
  EXPECT_EQ(qm::LoadDismissedDockerContext(), "desk");
  // A read that began after the dismissal clears it.
  tool_.Default({.out = "Running\n"});
  RuntimeTestPeer::RefreshLocalRuntime(*app);
  EXPECT_EQ(RuntimeTestPeer::Dismissed(*app), "");
}

TEST_F(RuntimeRaceTest, CloseDuringGetToolsReturnsAtOnce) {
  qmtest::TempDir tools;
  const std::string started = tools.Join("started");
  const std::string docker = tools.Join("docker");
  // The marker file tells the test that the script is running. exec turns the shell into sleep, so
  // there is a single process rather than a shell with a child.
  std::ofstream(docker) << "#!/bin/sh\ntouch '" << started << "'\nexec sleep 60\n";
  ASSERT_EQ(::chmod(docker.c_str(), 0755), 0);
  qmtest::ScopedEnv path("PATH", tools.Path() + ":/usr/bin:/bin");

  auto app = New(rec_.MakeHost());
  app->Handle(R"({"id":1,"fn":"getTools","args":[]})");
  struct stat st {};
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (::stat(started.c_str(), &st) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(::stat(started.c_str(), &st), 0) << "the version read never started";
  // Each version read may take 8 s on its own; Close must not wait for
  // them.
  auto closed = std::async(std::launch::async, [&] { app->Close(); });
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
  closed.wait();
}

TEST_F(RuntimeRaceTest, OnlyOneConfirmedRemovalStarts) {
  tool_.On(Match::Exact({"self", "reset", "--dry-run"}), {.out = "x\nPlan hash: ba9876543210\n"});
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  int starts = 0;
  Host h = rec_.MakeHost();
  // Holds the first start open until the test releases it. The wait gives up mu while it sleeps,
  // so the test can take the lock, and the 10 s limit keeps a failed test from hanging.
  h.StartDetached = [&](const std::vector<std::string>&, const std::string&, const std::string&,
                        const std::vector<std::string>&) {
    std::unique_lock lock(mu);
    ++starts;
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return release; });
    return base::Expected<>();
  };
  auto app = New(std::move(h));
  ASSERT_THAT(SendCall(*app, rec_, "selfRemovalPlan", R"(["reset"])"),
              ::testing::HasSubstr("ba9876543210"));
  std::string first;
  std::thread starting(
      [&] { first = SendCall(*app, rec_, "startSelfRemoval", R"(["reset","ba9876543210"])"); });
  {
    // The second call is sent only once the first is inside StartDetached, so the two surely
    // overlap.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  // The hash is the right one, so the start already under way is the only ground for refusal.
  EXPECT_EQ(SendCall(*app, rec_, "startSelfRemoval", R"(["reset","ba9876543210"])"),
            R"(false,"a start is already under way")");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  starting.join();
  EXPECT_EQ(first, "true,true");
  EXPECT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return r.quits == 1; }, 10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace qm::bridge
