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
    : pid_(pid),
      mu_(std::make_shared<std::mutex>()),
      handler_(std::make_shared<Work>()),
      watch_(queue, std::move(pidfd), [mu = mu_, handler = handler_](int) {
        Work run;
        {
          std::lock_guard lock(*mu);
          run = std::move(*handler);  // a process exits once
        }
        if (run) run();
        return false;
      }) {}

void ProcessSource::setEventHandler(Work handler) {
  std::lock_guard lock(*mu_);
  *handler_ = std::move(handler);
}

void ProcessSource::resume() { watch_.resume(); }

void ProcessSource::cancel() {
  watch_.cancel();
  std::lock_guard lock(*mu_);
  *handler_ = nullptr;
}

}  // namespace dispatch
