/*
 * Tries each read or write first and sleeps in poll only when the pipe reports EAGAIN, so a
 * Context can break off the wait. WaitFd polls the pipe beside a waker armed on that context. Each
 * reader or writer creates its waker at the first wait and reuses it afterwards.
 */
#include "base/process/pipe.h"

#include <unistd.h>

#include <cerrno>

namespace base {

namespace process_internal {

Expected<> WaitFd(const Context& ctx, int fd, short events, std::optional<ContextWaker>& waker) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (!waker) {
    auto made = ContextWaker::Create();
    if (!made) return Fail(made.error());
    waker.emplace(std::move(*made));
  }
  // Clearing must come before arming: afterwards it could erase the wake of a context that has
  // just ended.
  waker->Clear();
  DoneRegistration reg = waker->Arm(ctx);
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {waker->fd(), POLLIN, 0}};
    auto ready = PollFor(fds, std::nullopt);
    if (!ready) return Fail(ready.error());
    if (fds[1].revents != 0) {
      if (auto err = ctx.Err()) return Fail(*err);
    }
    // Hang-up and error events count too; the caller's next read or write then tells which it was.
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace process_internal

PipeReader::PipeReader(int fd) : fd_(fd) {
  if (fd_.valid()) (void)process_internal::SetNonBlocking(fd_.get());
}

Expected<std::size_t> PipeReader::Read(const Context& ctx, std::span<char> buf) {
  if (!fd_.valid()) return Fail(Error::FromErrno("read pipe", EBADF));
  for (;;) {
    if (auto err = ctx.Err()) return Fail(*err);
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Fail(Error::FromErrno("read pipe", errno));
    if (auto ok = process_internal::WaitFd(ctx, fd_.get(), POLLIN, waker_); !ok) {
      return Fail(ok.error());
    }
  }
}

Expected<std::string> PipeReader::ReadAll(const Context& ctx) {
  std::string all;
  char buf[64 << 10];
  for (;;) {
    auto n = Read(ctx, buf);
    // A failure midway discards the text gathered so far.
    if (!n) return Fail(n.error());
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

PipeWriter::PipeWriter(int fd) : fd_(fd) {
  if (fd_.valid()) (void)process_internal::SetNonBlocking(fd_.get());
}

Expected<> PipeWriter::WriteAll(const Context& ctx, std::string_view data) {
  if (!fd_.valid()) return Fail(Error::FromErrno("write pipe", EBADF));
  while (!data.empty()) {
    if (auto err = ctx.Err()) return Fail(*err);
    const ssize_t n = process_internal::WriteNoSigpipe(fd_.get(), data.data(), data.size());
    if (n >= 0) {
      // A short write keeps the rest: if 65,536 of 100,000 bytes fit, 34,464 remain for the next
      // round.
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN) return Fail(Error::FromErrno("write pipe", errno));
    if (auto ok = process_internal::WaitFd(ctx, fd_.get(), POLLOUT, waker_); !ok) {
      return Fail(ok.error());
    }
  }
  return {};
}

}  // namespace base
