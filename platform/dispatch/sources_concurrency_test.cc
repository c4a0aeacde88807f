/*
 * Sends a real signal to this process and lets a real child exit, then checks that the sources on
 * serial queues call their handlers.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/dispatch/process_source.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/signal_source.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
constexpr auto kNever = 20s;

TEST(SignalSourceTest, DeliversTheSignalOnTheQueueInsteadOfItsAction) {
  auto q = Queue::Serial("test.signal");
  // SIGUSR1's default action would end the test binary.
  auto source = SignalSource::Make(SIGUSR1, *q);
  ASSERT_TRUE(source) << source.error().Text();
  std::promise<bool> got;
  std::atomic<int> calls{0};
  (*source)->setEventHandler([&] {
    if (calls++ == 0) got.set_value(q->isCurrent());
  });
  (*source)->resume();
  // Make has blocked the signal in this thread and queue threads block it too, so it stays pending
  // for the signalfd.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_TRUE(f.get());
  (*source)->cancel();
}

TEST(ProcessSourceTest, ReportsTheExitOnceAndLeavesTheChildToBeReaped) {
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // While any copy of the write end is open the read sees no end of file, so the child must drop
    // its own.
    close(gate[1]);
    char c;
    (void)!read(gate[0], &c, 1);  // wait until the source watches
    _exit(7);
  }
  close(gate[0]);
  auto q = Queue::Serial("test.proc");
  auto source = ProcessSource::Make(pid, *q);
  ASSERT_TRUE(source) << source.error().Text();
  std::promise<void> exited;
  std::atomic<int> calls{0};
  (*source)->setEventHandler([&] {
    if (calls++ == 0) exited.set_value();
  });
  (*source)->resume();
  // Closes the last write end, which lets the child exit only now that the source is resumed.
  close(gate[1]);
  ASSERT_EQ(exited.get_future().wait_for(kNever), std::future_status::ready);
  int status = 0;
  // Succeeds only if the source left the child unreaped.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  q->sync([] {});
  EXPECT_EQ(calls, 1);

  // A reaped process can no longer be watched.
  EXPECT_FALSE(ProcessSource::Make(pid, *q));
}

}  // namespace
}  // namespace dispatch
