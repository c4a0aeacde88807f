#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "desktop/internal/shell/signals.h"

namespace qm::shell {
namespace {

// Runs body in a child process and reports how the child ended.
int RunChild(void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Waits (bounded) for a flag set by a watcher's task.
bool WaitFlag(const std::atomic<int>& flag, int want) {
  for (int i = 0; i < 500 && flag.load() < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return flag.load() >= want;
}

TEST(SignalWatchersTest, EveryWatcherFiresOnceThenTheDefaultActionReturns) {
  int status = RunChild([] {
    std::atomic<int> fired{0};
    std::string name;
    SignalWatchers watchers;
    watchers.Add([&](std::string_view n) {
      name = n;
      ++fired;
    });
    watchers.Add([&](std::string_view) { ++fired; });
    kill(getpid(), SIGINT);
    if (!WaitFlag(fired, 2) || name != "SIGINT") _exit(10);
    // No watcher is left: this one must end the process.
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(11);
  });
  ASSERT_TRUE(WIFSIGNALED(status))
      << "exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(SignalWatchersTest, WatchersDroppedAtShutdownLeaveTheDefaultAction) {
  int status = RunChild([] {
    {
      SignalWatchers watchers;
      watchers.Add([](std::string_view) { _exit(12); });
    }
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(13);
  });
  ASSERT_TRUE(WIFSIGNALED(status))
      << "exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace qm::shell
