/*
 * Turns a signal into a readable descriptor: Make blocks the signal, opens a signalfd for it and
 * hands that to the base class together with a function that empties it and tells whether anything
 * was read.
 */
#include "platform/dispatch/signal_source.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dispatch {

base::Expected<std::unique_ptr<SignalSource>> SignalSource::Make(int signo, Queue& queue) {
  sigset_t set;
  sigemptyset(&set);
  // An invalid signal number is refused here, before the thread's mask is changed.
  if (sigaddset(&set, signo) != 0) {
    return base::Fail(base::Error::FromErrno("signal " + std::to_string(signo), errno));
  }
  // pthread_sigmask returns its error code instead of setting errno.
  if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return base::Fail(base::Error::FromErrno("block signal " + std::to_string(signo), err));
  }
  base::UniqueFd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("signalfd", errno));
  return std::unique_ptr<SignalSource>(new SignalSource(signo, queue, std::move(fd)));
}

SignalSource::SignalSource(int signo, Queue& queue, base::UniqueFd fd)
    : DescriptorSource(queue, std::move(fd),
                       [](int fd) {
                         // Every arrival queued so far makes one event.
                         signalfd_siginfo info;
                         bool any = false;
                         // The descriptor is non-blocking, so the read fails once it is empty and
                         // ends the loop instead of holding up the thread.
                         while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                           any = true;
                         }
                         return Drained{.event = any, .again = true};
                       }),
      signo_(signo) {}

}  // namespace dispatch
