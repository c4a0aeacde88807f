// A process source: the exit of a child process delivered as one handler call
// on a queue.
//
//   auto exit = dispatch::ProcessSource::Make(pid, dispatch::MainQueue());
//   if (!exit) return exit.error();
//   (*exit)->setEventHandler([pid] { Reap(pid); });
//   (*exit)->resume();
//
// The source watches a pidfd of the process: it sees the exit without reaping
// the child, which stays for the caller's waitpid(). Make fails for a process
// that is gone already (reaped) or does not exist.
//
// Thread-safety: as TimerSource. REQUIRES: the source goes before its queue.
#ifndef PLATFORM_DISPATCH_PROCESS_SOURCE_H_
#define PLATFORM_DISPATCH_PROCESS_SOURCE_H_

#include <sys/types.h>

#include <memory>
#include <mutex>

#include "base/error.h"
#include "platform/dispatch/fd_watch.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class ProcessSource {
 public:
  static base::Expected<std::unique_ptr<ProcessSource>> Make(pid_t pid, Queue& queue);

  void setEventHandler(Work handler);
  void resume();
  void cancel();

  pid_t pid() const { return pid_; }

 private:
  ProcessSource(pid_t pid, Queue& queue, base::UniqueFd pidfd);

  const pid_t pid_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<Work> handler_;  // guarded by *mu_
  FdWatch watch_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_PROCESS_SOURCE_H_
