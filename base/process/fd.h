// File-descriptor plumbing shared by the process runner's pieces: an owning
// descriptor, close-on-exec pipes, a poll() wrapper and an eventfd that a
// Context wakes. Internal to base/process; callers use process.h.
//
//   auto waker = ContextWaker::Create();
//   auto reg = waker->Arm(ctx);                 // ctx ending makes fd() readable
//   pollfd fds[] = {{pipe_fd, POLLIN, 0}, {waker->fd(), POLLIN, 0}};
//   PollFor(fds, std::nullopt);
//
// Every descriptor made here is close-on-exec, so no child ever inherits one
// it was not handed on purpose.
//
// Thread-safety: UniqueFd is a plain value; ContextWaker::fd() may be polled
// from one thread while its Context callback writes it from another.
#ifndef BASE_PROCESS_FD_H_
#define BASE_PROCESS_FD_H_

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace base::process_internal {

using base::UniqueFd;

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends are numbered 3 or above, so that handing
// them to a child as 0, 1 or 2 never overwrites another end.
Expected<PipeEnds> MakePipe();

// Sets O_NONBLOCK on fd.
Expected<> SetNonBlocking(int fd);

// ppoll() over fds for at most timeout (forever when absent). Returns the
// number of ready entries; an interrupted call counts as zero ready.
Expected<int> PollFor(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> timeout);

// write() that turns a closed reader into EPIPE instead of a SIGPIPE for the
// whole application: the signal is blocked on this thread for the call and a
// SIGPIPE it raised is taken back before unblocking.
ssize_t WriteNoSigpipe(int fd, const void* data, std::size_t size);

// An eventfd that becomes readable when a Context ends, for poll() loops.
class ContextWaker {
 public:
  static Expected<ContextWaker> Create();

  int fd() const { return fd_.get(); }
  // Makes fd() readable once ctx ends (at once if it has). Drop the
  // registration before the waker.
  [[nodiscard]] DoneRegistration Arm(const Context& ctx) const;
  // Wakes pollers now, as if a context had ended.
  void Wake() const;
  // Reads away earlier wake-ups, so the next Arm starts quiet.
  void Clear() const;

 private:
  explicit ContextWaker(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The time left until deadline, never below zero.
std::chrono::nanoseconds Until(SteadyTime deadline);

}  // namespace base::process_internal

#endif  // BASE_PROCESS_FD_H_
