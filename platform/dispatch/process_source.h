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
// Thread-safety: as DescriptorSource.
#ifndef PLATFORM_DISPATCH_PROCESS_SOURCE_H_
#define PLATFORM_DISPATCH_PROCESS_SOURCE_H_

#include <sys/types.h>

#include <memory>

#include "base/error.h"
#include "platform/dispatch/descriptor_source.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class ProcessSource : public DescriptorSource {
 public:
  static base::Expected<std::unique_ptr<ProcessSource>> Make(pid_t pid, Queue& queue);

  pid_t pid() const { return pid_; }

 private:
  ProcessSource(pid_t pid, Queue& queue, base::UniqueFd pidfd);

  const pid_t pid_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_PROCESS_SOURCE_H_
