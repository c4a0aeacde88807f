/*
 * Moves whole messages over unix datagram sockets by handing small system-call lambdas to FdCore,
 * which does the waiting and the retries. The factories put a descriptor into an FdCore before
 * anything else can fail, so an early return closes it through the unique_ptr. Sends, receives and
 * buffer sizing report ErrClosed when the socket has no core.
 */
#include "base/net/datagram.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/net/address.h"
#include "base/net/fd_core.h"

namespace base {

using net_internal::Direction;
using net_internal::FdCore;

DatagramSocket::DatagramSocket() = default;
DatagramSocket::DatagramSocket(std::unique_ptr<FdCore> core, SocketFile file)
    : BasicSocket(std::move(core), std::move(file)) {}
DatagramSocket::DatagramSocket(DatagramSocket&&) noexcept = default;
DatagramSocket& DatagramSocket::operator=(DatagramSocket&&) noexcept = default;
DatagramSocket::~DatagramSocket() = default;

Expected<DatagramSocket> DatagramSocket::Adopt(int fd) {
  auto core = FdCore::Adopt(fd);
  if (!core) return Fail(core.error());
  return DatagramSocket(std::move(*core), SocketFile());
}

Expected<> DatagramSocket::Send(const Context& ctx, std::span<const std::byte> message) {
  if (!core()) return Fail("send", ErrClosed);
  auto sent = core()->Run(ctx, Direction::kWrite, "send", [&](int fd) {
    // MSG_NOSIGNAL lets a broken connection surface as an error without raising SIGPIPE. The
    // returned count is dropped because a datagram is sent whole or not at all.
    return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  });
  if (!sent) return Fail(sent.error());
  return {};
}

Expected<> DatagramSocket::SendTo(const Context& ctx, std::span<const std::byte> message,
                                  std::string_view path) {
  if (!core()) return Fail("send", ErrClosed);
  // Resolved once, outside the lambda, since the lambda may run several times; a bad path fails
  // before any system call on the socket.
  auto address = UnixAddress(path);
  if (!address) return Fail(fmt::format("send to {}", path), address.error());
  auto sent = core()->Run(ctx, Direction::kWrite, "send", [&](int fd) {
    return ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, address->get(),
                    address->length);
  });
  if (!sent) return Fail(fmt::format("send to {}", path), sent.error());
  return {};
}

Expected<std::size_t> DatagramSocket::Receive(const Context& ctx, std::span<std::byte> buffer) {
  auto received = ReceiveFrom(ctx, buffer);
  if (!received) return Fail(received.error());
  return received->size;
}

Expected<DatagramSocket::Received> DatagramSocket::ReceiveFrom(const Context& ctx,
                                                               std::span<std::byte> buffer) {
  if (!core()) return Fail("receive", ErrClosed);
  SocketAddress from;
  // MSG_TRUNC makes the kernel tell the message's real size, so a cut-off
  // one is noticed instead of passed on as if whole.
  auto n = core()->Run(ctx, Direction::kRead, "receive", [&](int fd) {
    // The length is both input and output: capacity going in, the sender's real length coming out.
    // It is set again for each attempt so that a retry starts from full capacity.
    from.length = sizeof from.storage;
    return ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, from.get(), &from.length);
  });
  if (!n) return Fail(n.error());
  // A 10-byte message read into 4 bytes gives n = 10, and 10 > 4 fails. A message exactly as long
  // as the buffer passes.
  if (*n > buffer.size()) {
    return Fail(fmt::format("receive a message of {} bytes into {}", *n, buffer.size()),
                ErrTruncated);
  }
  return Received{.size = *n, .sender = UnixPath(from)};
}

Expected<> DatagramSocket::SetBufferSizes(int send, int receive) {
  if (!core()) return Fail("set buffer sizes", ErrClosed);
  // Returning at the first failure keeps its errno for RunNow. If only the second option fails,
  // the new send size stays in force.
  auto set = core()->RunNow("set buffer sizes", [&](int fd) {
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send) < 0) return -1;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  });
  if (!set) return Fail(set.error());
  return {};
}

Expected<std::pair<DatagramSocket, DatagramSocket>> DatagramPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) {
    return Fail(Error::FromErrno("socketpair", errno));
  }
  // Both descriptors are handed over before either result is checked. Own closes its descriptor on
  // failure and the other core closes its own, whereas returning between these two calls would
  // leak fds[1].
  auto first = FdCore::Own(fds[0]);
  auto second = FdCore::Own(fds[1]);
  if (!first) return Fail("socketpair", first.error());
  if (!second) return Fail("socketpair", second.error());
  return std::pair(DatagramSocket(std::move(*first), SocketFile()),
                   DatagramSocket(std::move(*second), SocketFile()));
}

Expected<DatagramSocket> BindUnixDatagram(std::string_view path) {
  const std::string what = fmt::format("bind unixgram {}", path);
  auto address = UnixAddress(path);
  if (!address) return Fail(what, address.error());
  auto core = FdCore::OpenSocket(AF_UNIX, SOCK_DGRAM);
  if (!core) return Fail(what, core.error());
  auto bound =
      (*core)->RunNow("bind", [&](int fd) { return ::bind(fd, address->get(), address->length); });
  if (!bound) return Fail(what, bound.error());
  // The path is remembered only after bind has succeeded, so a failed bind on a path already in
  // use never leads to removing that file.
  return DatagramSocket(std::move(*core), SocketFile::Remember(path));
}

Expected<DatagramSocket> DialUnixDatagram(std::string_view path) {
  const std::string what = fmt::format("dial unixgram {}", path);
  auto address = UnixAddress(path);
  if (!address) return Fail(what, address.error());
  auto core = FdCore::OpenSocket(AF_UNIX, SOCK_DGRAM);
  if (!core) return Fail(what, core.error());
  // Binding just the family asks the kernel for a fresh abstract name.
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  auto bound = (*core)->RunNow("bind", [&](int fd) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self.sun_family);
  });
  if (!bound) return Fail(what, bound.error());
  // A datagram connect merely fixes the peer and exchanges nothing, so RunNow suits it. Afterwards
  // Send needs no address.
  auto connected = (*core)->RunNow(
      "connect", [&](int fd) { return ::connect(fd, address->get(), address->length); });
  if (!connected) return Fail(what, connected.error());
  // An abstract name leaves nothing in the file system, hence the empty SocketFile.
  return DatagramSocket(std::move(*core), SocketFile());
}

}  // namespace base
