/*
 * Wraps the system calls that move data between the application and its children. Pipes are
 * created close-on-exec and clear of the standard stream numbers, PollFor waits on them, and
 * WriteNoSigpipe feeds them. A ContextWaker adds an eventfd to the same poll set: Arm links it to
 * a context, a write to it ends the wait, and Clear must drain it before it can be waited on
 * afresh.
 */
#include "base/process/fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace base::process_internal {


namespace {

// Moves fd to a number of 3 or above, keeping it close-on-exec.
Expected<UniqueFd> AboveStdio(UniqueFd fd) {
  // Numbers 0 to 2 turn up here when the application runs with a standard stream closed.
  if (fd.get() > 2) return fd;
  // F_DUPFD_CLOEXEC picks the lowest free number from 3 up and sets the flag in the same step. The
  // low original is closed when the parameter goes out of scope.
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Fail(Error::FromErrno("duplicate pipe end", errno));
  return UniqueFd(moved);
}

}  // namespace

Expected<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno("create pipe", errno));
  // Both ends get an owner before anything can fail, so an early return closes them both.
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  auto high_read = AboveStdio(std::move(read));
  if (!high_read) return Fail(high_read.error());
  auto high_write = AboveStdio(std::move(write));
  if (!high_write) return Fail(high_write.error());
  return PipeEnds{std::move(*high_read), std::move(*high_write)};
}

Expected<> SetNonBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail(Error::FromErrno("set pipe non-blocking", errno));
  }
  return {};
}

Expected<int> PollFor(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> timeout) {
  timespec ts{};
  timespec* tsp = nullptr;
  if (timeout) {
    // ppoll rejects a negative time with EINVAL; a timeout already past becomes a plain check
    // without waiting. 1.5 s splits into tv_sec 1 and tv_nsec 500,000,000.
    const auto ns = std::max(timeout->count(), std::int64_t{0});
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    tsp = &ts;
  }
  const int n = ::ppoll(fds.data(), fds.size(), tsp, nullptr);
  if (n < 0) {
    if (errno == EINTR) return 0;
    return Fail(Error::FromErrno("poll", errno));
  }
  return n;
}

ssize_t WriteNoSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending is someone else's; leave it be.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  // The signal calls below may change errno, and the caller needs the one from write().
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{};
    // The zero timeout takes the blocked SIGPIPE if it is there and never waits for one. Left
    // pending, it would be delivered as soon as the old mask returns.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

Expected<ContextWaker> ContextWaker::Create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Fail(Error::FromErrno("create eventfd", errno));
  return ContextWaker(UniqueFd(fd));
}

DoneRegistration ContextWaker::Arm(const Context& ctx) const {
  // The callback holds the bare number rather than the waker, so moving the waker does not upset
  // it, but closing the descriptor first would.
  const int fd = fd_.get();
  return ctx.OnDone([fd] {
    const std::uint64_t one = 1;
    // Non-blocking: a full counter already wakes the poller.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  });
}

void ContextWaker::Wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void ContextWaker::Clear() const {
  // One read returns the whole counter and resets it to zero, however many wake-ups were added;
  // with nothing to read it fails at once.
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

std::chrono::nanoseconds Until(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(left),
                  std::chrono::nanoseconds(0));
}

}  // namespace base::process_internal
