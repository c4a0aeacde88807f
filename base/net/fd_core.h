// The engine under every socket of base/net: one non-blocking file
// descriptor, the deadlines of its two directions, and the waiting that lets a
// context, a deadline, Interrupt() or Close() break off a blocked call.
//
// Not for use outside base/net; the socket types wrap it:
//
//   auto core = net_internal::FdCore::Own(fd);  // fd is non-blocking
//   auto n = (*core)->Run(ctx, net_internal::Direction::kRead, "read",
//                         [&](int fd) { return ::recv(fd, buf, len, 0); });
//
// A blocked call waits in ppoll() on the descriptor and on an eventfd of its
// direction. Whatever should end the wait (the context ending, a new deadline,
// Interrupt, Close) first changes the state under the lock and then writes
// that eventfd; the waiter re-reads the state each time it wakes, so no
// wake-up is lost. Each direction has its own eventfd and admits one call at
// a time, so the one waiter of a direction is also the only one that drains it.
//
// Close() from another thread never closes the descriptor under a running
// call: the descriptor stays open until the last call in flight has left, so
// its number cannot be reused while a call still polls it.
//
// Thread-safety: Run of one direction is serialised (a reader and a writer
// may run at once); RunNow, SetDeadline, Interrupt and Close may be called
// from any thread at any time. Destruction must not race with any call.
#ifndef BASE_NET_FD_CORE_H_
#define BASE_NET_FD_CORE_H_

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/errors.h"

namespace base::net_internal {

enum class Direction { kRead = 0, kWrite = 1 };

class FdCore {
 public:
  // Takes ownership of fd (which must already be non-blocking and
  // close-on-exec). On failure fd is closed.
  static Expected<std::unique_ptr<FdCore>> Own(int fd);
  // Own() for a descriptor from elsewhere: makes it non-blocking and
  // close-on-exec first.
  static Expected<std::unique_ptr<FdCore>> Adopt(int fd);
  // A new non-blocking, close-on-exec socket of family and type.
  static Expected<std::unique_ptr<FdCore>> OpenSocket(int family, int type);

  FdCore(const FdCore&) = delete;
  FdCore& operator=(const FdCore&) = delete;
  // REQUIRES: no call in flight.
  ~FdCore();

  // Calls attempt(fd) until it returns something other than -1 with errno
  // EINTR or EAGAIN, waiting between tries until the descriptor is ready in
  // dir. attempt is called again only once the descriptor polled ready, never
  // after a mere wake-up. Failures are wrapped in op: "read: i/o timeout".
  template <class Attempt>
  Expected<std::size_t> Run(const Context& ctx, Direction dir, std::string_view op,
                            Attempt attempt) {
    Operation operation(*this, ctx, dir);
    if (auto stop = operation.Stopped()) return Fail(std::string(op), *stop);
    for (;;) {
      const ssize_t n = attempt(operation.fd());
      if (n >= 0) return static_cast<std::size_t>(n);
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) return Fail(Error::FromErrno(op, err));
      if (auto ready = operation.WaitReady(); !ready) return Fail(std::string(op), ready.error());
    }
  }

  // Calls fn(fd) once (again on EINTR) with the descriptor held open, for
  // calls that never block: shutdown, getsockopt, bind.
  template <class Fn>
  Expected<std::size_t> RunNow(std::string_view op, Fn fn) {
    const int fd = Pin();
    if (fd < 0) return Fail(std::string(op), ErrClosed);
    for (;;) {
      const ssize_t n = fn(fd);
      if (n >= 0) {
        Unpin();
        return static_cast<std::size_t>(n);
      }
      const int err = errno;
      if (err == EINTR) continue;
      Unpin();
      return Fail(Error::FromErrno(op, err));
    }
  }

  // Fails with ErrClosed once closed. nullopt clears the deadline.
  Expected<> SetDeadline(Direction dir, std::optional<SteadyTime> deadline);
  // Fails every blocked and later call with ErrInterrupted. Lasts until Close.
  void Interrupt();
  // Breaks off blocked calls with ErrClosed and closes the descriptor as soon
  // as none is in flight. True for the call that closed it, false after.
  bool Close();
  // Gives up ownership: the caller gets the descriptor (or -1 when closed).
  // REQUIRES: no call in flight.
  int Release();
  // The descriptor, or -1 once closed.
  int fd() const;

 private:
  // Wakes the one waiter of a direction.
  class Wake {
   public:
    Wake() = default;
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    ~Wake();
    Expected<> Open();
    void Signal() const;
    void Drain() const;
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
  };

  // One call of Run: serialises its direction, holds the descriptor open, and
  // registers with the context only once it has to wait.
  class Operation {
   public:
    Operation(FdCore& core, const Context& ctx, Direction dir);
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation();

    int fd() const { return fd_; }
    // Why the call must stop now, if it must.
    std::optional<Error> Stopped();
    // Waits until the descriptor is ready, or fails with why it must stop.
    Expected<> WaitReady();

   private:
    FdCore& core_;
    const Context& ctx_;
    const Direction dir_;
    std::unique_lock<std::mutex> serial_;
    int fd_ = -1;
    DoneRegistration done_;
    bool registered_ = false;
  };

  explicit FdCore(int fd);
  // The descriptor held open for one call, or -1 when closed.
  int Pin();
  void Unpin();
  // The stop reason of a call in dir, checked under mu_; also hands back the
  // deadline to wait for and marks dir as waiting when waiting is set.
  std::optional<Error> StoppedLocked(const Context& ctx, Direction dir,
                                     std::optional<SteadyTime>* deadline, bool waiting);

  std::mutex serial_[2];  // one call per direction

  mutable std::mutex mu_;
  int fd_;        // guarded by mu_; stable while pins_ > 0
  int pins_ = 0;  // calls holding the descriptor open
  bool closed_ = false;
  bool interrupted_ = false;
  bool waiting_[2] = {false, false};
  std::optional<SteadyTime> deadline_[2];
  Wake wake_[2];
};

}  // namespace base::net_internal

#endif  // BASE_NET_FD_CORE_H_
