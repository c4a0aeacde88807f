/*
 * Turns byte spans and iovec lists into recvmsg() and sendmsg() calls that FdCore runs under a
 * Context. The single-buffer forms of ReadSome and WriteSome wrap their span in one iovec and use
 * the list forms, which check for an empty socket and for empty input before any system call. Read
 * and Write repeat those until the whole span is done or a call fails.
 */
#include "base/net/socket.h"

#include <limits.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "base/net/fd_core.h"

namespace base {

using net_internal::Direction;
using net_internal::FdCore;

namespace {

std::size_t TotalSize(std::span<const iovec> buffers) {
  std::size_t total = 0;
  for (const iovec& v : buffers) total += v.iov_len;
  return total;
}

// The result borrows the iovec array, which must outlive the system call. Buffers past IOV_MAX are
// left out, since the kernel refuses longer lists; the returned byte count tells the caller how
// far the transfer got.
msghdr Message(std::span<const iovec> buffers) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(buffers.data());
  message.msg_iovlen = std::min<std::size_t>(buffers.size(), IOV_MAX);
  return message;
}

}  // namespace

Socket::Socket() = default;
Socket::Socket(std::unique_ptr<FdCore> core) : BasicSocket(std::move(core)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;

Expected<Socket> Socket::Adopt(int fd) {
  auto core = FdCore::Adopt(fd);
  if (!core) return Fail(core.error());
  return Socket(std::move(*core));
}

Expected<std::size_t> Socket::ReadSome(const Context& ctx, std::span<std::byte> buffer) {
  const iovec one{.iov_base = buffer.data(), .iov_len = buffer.size()};
  return ReadSome(ctx, std::span(&one, 1));
}

Expected<std::size_t> Socket::ReadSome(const Context& ctx, std::span<const iovec> buffers) {
  if (!core()) return Fail("read", ErrClosed);
  // Without this, recvmsg() would return 0 for empty buffers and the check below would report the
  // end of the stream.
  if (TotalSize(buffers) == 0) return 0;
  msghdr message = Message(buffers);
  auto n = core()->Run(ctx, Direction::kRead, "read",
                       [&](int fd) { return ::recvmsg(fd, &message, 0); });
  if (n && *n == 0) return Fail("read", ErrEOF);
  return n;
}

Expected<> Socket::Read(const Context& ctx, std::span<std::byte> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = ReadSome(ctx, buffer.subspan(got));
    if (!n) {
      // If 2 of 4 bytes arrived before the end, got is 2 and the error becomes ErrUnexpectedEOF;
      // with got at 0 the plain ErrEOF passes through.
      if (got > 0 && Is(n.error(), ErrEOF)) return Fail("read", ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

Expected<std::size_t> Socket::WriteSome(const Context& ctx, std::span<const std::byte> data) {
  const iovec one{.iov_base = const_cast<std::byte*>(data.data()), .iov_len = data.size()};
  return WriteSome(ctx, std::span(&one, 1));
}

Expected<std::size_t> Socket::WriteSome(const Context& ctx, std::span<const iovec> data) {
  if (!core()) return Fail("write", ErrClosed);
  if (TotalSize(data) == 0) return 0;
  const msghdr message = Message(data);
  return core()->Run(ctx, Direction::kWrite, "write",
                     [&](int fd) { return ::sendmsg(fd, &message, MSG_NOSIGNAL); });
}

Expected<> Socket::Write(const Context& ctx, std::span<const std::byte> data) {
  // Empty data succeeds at once, without looking at the socket.
  while (!data.empty()) {
    auto n = WriteSome(ctx, data);
    if (!n) return Fail(n.error());
    data = data.subspan(*n);
  }
  return {};
}

Expected<> Socket::Write(const Context& ctx, std::string_view data) {
  return Write(ctx, std::as_bytes(std::span(data)));
}

Expected<> Socket::CloseWrite() {
  if (!core()) return Fail("close write", ErrClosed);
  auto done = core()->RunNow("close write", [](int fd) { return ::shutdown(fd, SHUT_WR); });
  if (!done) return Fail(done.error());
  return {};
}

}  // namespace base
