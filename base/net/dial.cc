/*
 * Produces connected stream sockets by resolving the address, opening a non-blocking descriptor
 * inside an FdCore, connecting it and wrapping it in a Socket. An early return closes the
 * descriptor through the core. Only the TCP path waits, so only it uses Run with the caller's
 * context.
 */
#include "base/net/dial.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "base/net/address.h"
#include "base/net/fd_core.h"

namespace base {

using net_internal::Direction;
using net_internal::FdCore;

Expected<Socket> DialUnix(const Context& ctx, std::string_view path) {
  const std::string what = fmt::format("dial unix {}", path);
  auto address = UnixAddress(path);
  if (!address) return Fail(what, address.error());
  // RunNow takes no context, so an ended one has to be noticed here.
  if (auto err = ctx.Err()) return Fail(what, *err);
  auto core = FdCore::OpenSocket(AF_UNIX, SOCK_STREAM);
  if (!core) return Fail(what, core.error());
  // A unix connect completes or fails at once; it never reports EINPROGRESS.
  auto connected = (*core)->RunNow(
      "connect", [&](int fd) { return ::connect(fd, address->get(), address->length); });
  if (!connected) return Fail(what, connected.error());
  return Socket(std::move(*core));
}

Expected<Socket> DialTCP(const Context& ctx, std::string_view host, std::uint16_t port) {
  const std::string what = fmt::format("dial tcp {}:{}", host, port);
  auto address = TcpAddress(host, port);
  if (!address) return Fail(what, address.error());
  auto core = FdCore::OpenSocket(address->family(), SOCK_STREAM);
  if (!core) return Fail(what, core.error());
  bool started = false;
  auto connected = (*core)->Run(ctx, Direction::kWrite, "connect", [&](int fd) -> ssize_t {
    // The first attempt starts the connect, and a later one, made after the socket polled
    // writable, collects the result. EINTR must become EAGAIN too: Run retries EINTR without
    // polling, and the second attempt would then read SO_ERROR as 0 and report success while the
    // connect is still under way.
    if (!started) {
      started = true;
      if (::connect(fd, address->get(), address->length) == 0) return 0;
      // An interrupted non-blocking connect goes on in the background, just
      // as one in progress does; both end when the socket turns writable.
      if (errno == EINPROGRESS || errno == EINTR) errno = EAGAIN;
      return -1;
    }
    int err = 0;
    socklen_t length = sizeof err;
    // getsockopt succeeds even if the connect failed; the failure sits in err and must be moved to
    // errno, where Run looks for it.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) < 0) return -1;
    if (err != 0) {
      errno = err;
      return -1;
    }
    return 0;
  });
  if (!connected) return Fail(what, connected.error());
  // The result is ignored because the connection works without this option too.
  const int on = 1;
  (void)(*core)->RunNow("set TCP_NODELAY", [&](int fd) {
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  return Socket(std::move(*core));
}

Expected<std::pair<Socket, Socket>> SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) {
    return Fail(Error::FromErrno("socketpair", errno));
  }
  // Both are owned before either is checked, so a failure of one leaks neither descriptor.
  auto first = FdCore::Own(fds[0]);
  auto second = FdCore::Own(fds[1]);
  if (!first) return Fail("socketpair", first.error());
  if (!second) return Fail("socketpair", second.error());
  return std::pair(Socket(std::move(*first)), Socket(std::move(*second)));
}

}  // namespace base
