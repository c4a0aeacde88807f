#include "platform/dispatch/process_source.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dispatch {

base::Expected<std::unique_ptr<ProcessSource>> ProcessSource::Make(pid_t pid, Queue& queue) {
  // pidfds are close-on-exec from birth.
  base::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) {
    return base::Fail(base::Error::FromErrno("pidfd_open " + std::to_string(pid), errno));
  }
  return std::unique_ptr<ProcessSource>(new ProcessSource(pid, queue, std::move(fd)));
}

ProcessSource::ProcessSource(pid_t pid, Queue& queue, base::UniqueFd pidfd)
    : DescriptorSource(queue, std::move(pidfd),
                       // A pidfd turns readable once, when the process exits.
                       [](int) { return Drained{.event = true, .again = false}; }),
      pid_(pid) {}

}  // namespace dispatch
