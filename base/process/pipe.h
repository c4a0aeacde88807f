// The caller's ends of a child's pipes, with reads and writes that a Context
// breaks off. A started Process hands them out for InputFrom::Pipe() and
// OutputTo::Pipe():
//
//   base::PipeWriter in = *process.TakeStdin();
//   base::PipeReader out = *process.TakeStdout();
//   if (auto ok = in.WriteAll(ctx, "ping\n"); !ok) return ok.error();
//   char buf[4096];
//   auto n = out.Read(ctx, buf);              // 0 = end of file
//
// The descriptors are non-blocking and close-on-exec. fd() lends one to an
// event loop of the caller's; Release() gives it away.
//
// Thread-safety: one thread at a time per object; Read/Write on different
// objects may run at once.
#ifndef BASE_PROCESS_PIPE_H_
#define BASE_PROCESS_PIPE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/process/fd.h"

namespace base {

namespace process_internal {
// Blocks until fd has events, or ctx ends (then its error).
Expected<> WaitFd(const Context& ctx, int fd, short events, std::optional<ContextWaker>& waker);
}  // namespace process_internal

class PipeReader {
 public:
  PipeReader() = default;
  // Takes ownership of fd and makes it non-blocking.
  explicit PipeReader(int fd);

  // Reads what is there, waiting for at least one byte; 0 at end of file.
  // When ctx ends first: its error (ErrCanceled or ErrDeadlineExceeded).
  Expected<std::size_t> Read(const Context& ctx, std::span<char> buf);
  // Reads up to end of file.
  Expected<std::string> ReadAll(const Context& ctx);

  int fd() const { return fd_.get(); }
  bool IsOpen() const { return fd_.valid(); }
  void Close() { fd_.Reset(); }
  // REQUIRES: no Read is running.
  int Release() { return fd_.Release(); }

 private:
  process_internal::UniqueFd fd_;
  std::optional<process_internal::ContextWaker> waker_;
};

class PipeWriter {
 public:
  PipeWriter() = default;
  // Takes ownership of fd and makes it non-blocking.
  explicit PipeWriter(int fd);

  // Writes all of data, waiting for room as needed. A reader that went away
  // gives an EPIPE error (never a SIGPIPE). When ctx ends first: its error;
  // part of data may have been written.
  Expected<> WriteAll(const Context& ctx, std::string_view data);

  int fd() const { return fd_.get(); }
  bool IsOpen() const { return fd_.valid(); }
  // The child reads end of file once every copy of this end is closed.
  void Close() { fd_.Reset(); }
  // REQUIRES: no WriteAll is running.
  int Release() { return fd_.Release(); }

 private:
  process_internal::UniqueFd fd_;
  std::optional<process_internal::ContextWaker> waker_;
};

}  // namespace base

#endif  // BASE_PROCESS_PIPE_H_
