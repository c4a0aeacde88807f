/*
 * Lets a call on a non-blocking descriptor wait until the descriptor is ready or the call has to
 * stop. An Operation takes its direction's lock, pins the descriptor and, when it must wait,
 * alternates between checking the state under mu_ and sleeping in ppoll. Where both locks are
 * held, the direction's lock is taken before mu_, and that order has to stay.
 */
#include "base/net/fd_core.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>

namespace base::net_internal {
namespace {

int Index(Direction dir) { return static_cast<int>(dir); }

short Events(Direction dir) { return dir == Direction::kRead ? POLLIN : POLLOUT; }

// A deadline that has just passed would give a negative time, which ppoll rejects, so the rest is
// clamped to zero. With 1.5 s left, 1,500,000,000 ns splits into tv_sec 1 and tv_nsec 500,000,000.
timespec Until(SteadyTime deadline) {
  const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                  .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

FdCore::Wake::~Wake() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<> FdCore::Wake::Open() {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) return Fail(Error::FromErrno("eventfd", errno));
  return {};
}

void FdCore::Wake::Signal() const {
  const std::uint64_t one = 1;
  // Only a counter at its maximum refuses, and then it is signalled anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read resets the counter to zero however many signals have gathered. On an empty counter the
// non-blocking read fails with EAGAIN, which ends the loop.
void FdCore::Wake::Drain() const {
  std::uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

FdCore::FdCore(int fd) : fd_(fd) {}

Expected<std::unique_ptr<FdCore>> FdCore::Own(int fd) {
  // The core owns fd before the eventfds are opened, so a failure below closes everything through
  // the destructors.
  std::unique_ptr<FdCore> core(new FdCore(fd));
  for (Wake& wake : core->wake_) {
    if (auto opened = wake.Open(); !opened) return Fail(opened.error());
  }
  return core;
}

Expected<std::unique_ptr<FdCore>> FdCore::Adopt(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) < 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(Error::FromErrno("adopt descriptor", err));
  }
  return Own(fd);
}

Expected<std::unique_ptr<FdCore>> FdCore::OpenSocket(int family, int type) {
  const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::FromErrno("socket", errno));
  return Own(fd);
}

FdCore::~FdCore() {
  if (fd_ >= 0) ::close(fd_);
}

int FdCore::fd() const {
  std::lock_guard lock(mu_);
  // A closed descriptor may stay open a moment for calls still leaving.
  return closed_ ? -1 : fd_;
}

int FdCore::Pin() {
  std::lock_guard lock(mu_);
  if (closed_) return -1;
  ++pins_;
  return fd_;
}

void FdCore::Unpin() {
  std::lock_guard lock(mu_);
  // The last call to leave does the closing that Close() had to put off. Setting fd_ to -1 keeps
  // the destructor from closing the number again.
  if (--pins_ == 0 && closed_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Expected<> FdCore::SetDeadline(Direction dir, std::optional<SteadyTime> deadline) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("set deadline", ErrClosed);
  deadline_[Index(dir)] = deadline;
  // A waiter computed its timeout from the old deadline; make it look again.
  if (waiting_[Index(dir)]) wake_[Index(dir)].Signal();
  return {};
}

void FdCore::Interrupt() {
  std::lock_guard lock(mu_);
  interrupted_ = true;
  for (const Wake& wake : wake_) wake.Signal();
}

// With a reader blocked, pins_ is 1, so the descriptor stays open here. The signal wakes the
// reader, StoppedLocked gives it ErrClosed, and its Unpin brings pins_ to 0 and closes. A signal
// that finds no waiter costs a later wait one extra round at most.
bool FdCore::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  closed_ = true;
  if (pins_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  for (const Wake& wake : wake_) wake.Signal();
  return true;
}

int FdCore::Release() {
  std::lock_guard lock(mu_);
  if (closed_) return -1;
  closed_ = true;
  // Leaving -1 behind keeps the destructor from closing a descriptor that the caller now owns.
  return std::exchange(fd_, -1);
}

std::optional<Error> FdCore::StoppedLocked(const Context& ctx, Direction dir,
                                           std::optional<SteadyTime>* deadline, bool waiting) {
  // The order decides which reason is reported when several hold: closed, interrupted, context,
  // then deadline.
  if (closed_) return ErrClosed;
  if (interrupted_) return ErrInterrupted;
  if (auto err = ctx.Err()) return err;
  const auto& until = deadline_[Index(dir)];
  if (until && std::chrono::steady_clock::now() >= *until) return ErrTimeout;
  if (deadline != nullptr) *deadline = until;
  // Set under the same lock that copied the deadline, so a later SetDeadline sees the waiter and
  // signals it. Otherwise the wait could go on with the old timeout.
  waiting_[Index(dir)] = waiting;
  return std::nullopt;
}

// The lock is taken before the pin, following the order of the members. Pin gives -1 only once
// closed, and closed_ is never reset, so Run's first Stopped() check fails before an attempt could
// see -1.
FdCore::Operation::Operation(FdCore& core, const Context& ctx, Direction dir)
    : core_(core), ctx_(ctx), dir_(dir), serial_(core.serial_[Index(dir)]), fd_(core.Pin()) {}

// serial_ is released after this body, as a member, so the next call in this direction starts only
// once waiting_ is cleared and the pin is gone.
FdCore::Operation::~Operation() {
  // Unregister first: the callback signals our wake, which must stay open.
  done_.Release();
  {
    std::lock_guard lock(core_.mu_);
    core_.waiting_[Index(dir_)] = false;
  }
  if (fd_ >= 0) core_.Unpin();
}

std::optional<Error> FdCore::Operation::Stopped() {
  std::lock_guard lock(core_.mu_);
  return core_.StoppedLocked(ctx_, dir_, nullptr, false);
}

Expected<> FdCore::Operation::WaitReady() {
  const Wake& wake = core_.wake_[Index(dir_)];
  if (!registered_) {
    registered_ = true;
    // Runs at once when ctx has ended already; the loop below then sees it.
    done_ = ctx_.OnDone([&wake] { wake.Signal(); });
  }
  for (;;) {
    std::optional<SteadyTime> deadline;
    {
      std::lock_guard lock(core_.mu_);
      if (auto stop = core_.StoppedLocked(ctx_, dir_, &deadline, true)) return Fail(*stop);
    }
    pollfd fds[2] = {{.fd = fd_, .events = Events(dir_), .revents = 0},
                     {.fd = wake.fd(), .events = POLLIN, .revents = 0}};
    timespec timeout;
    if (deadline) timeout = Until(*deadline);
    const int n = ::ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("poll", errno));
    }
    // A wake-up alone leads back to the check at the top, as does a timeout, where both revents
    // are 0 and the check then yields ErrTimeout. If the descriptor is ready as well, the attempt
    // goes first; should it get EAGAIN, the state is read again before sleeping, so the drained
    // signal loses nothing.
    if (fds[1].revents != 0) wake.Drain();
    // Errors and hang-ups count as ready: the next attempt reports them.
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace base::net_internal
