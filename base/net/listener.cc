/*
 * Opens listening unix and TCP sockets and accepts connections from them. Setup runs in a fixed
 * order of open, bind and listen, with the file mode or the address reuse option set at the one
 * point where it takes effect. The finished Listener owns the descriptor and, for unix, the socket
 * file. Its destructor and move assignment both go through Close(), so the file goes away with the
 * descriptor.
 */
#include "base/net/listener.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <utility>

#include "base/net/address.h"
#include "base/net/errors.h"
#include "base/net/fd_core.h"

namespace base {

using net_internal::Direction;
using net_internal::FdCore;

namespace {

Expected<> Bind(FdCore& core, const SocketAddress& address) {
  auto bound =
      core.RunNow("bind", [&](int fd) { return ::bind(fd, address.get(), address.length); });
  if (!bound) return Fail(bound.error());
  return {};
}

Expected<> Listen(FdCore& core) {
  auto listening = core.RunNow("listen", [](int fd) { return ::listen(fd, SOMAXCONN); });
  if (!listening) return Fail(listening.error());
  return {};
}

}  // namespace

Listener::Listener() = default;
Listener::Listener(std::unique_ptr<FdCore> core, std::uint16_t port, SocketFile file)
    : core_(std::move(core)), port_(port), file_(std::move(file)) {}
// Moving the unique_ptr leaves other without a core, so its destructor's Close() does nothing. The
// port and file are cleared by hand so that the file has one owner.
Listener::Listener(Listener&& other) noexcept
    : core_(std::move(other.core_)),
      port_(std::exchange(other.port_, 0)),
      file_(std::exchange(other.file_, SocketFile())) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The old listener must be closed before its members are overwritten: replacing core_ alone
    // would close the descriptor but leave the socket file behind.
    Close();
    core_ = std::move(other.core_);
    port_ = std::exchange(other.port_, 0);
    file_ = std::exchange(other.file_, SocketFile());
  }
  return *this;
}

Listener::~Listener() { Close(); }

int Listener::Fd() const { return core_ ? core_->fd() : -1; }

Expected<Socket> Listener::Accept(const Context& ctx) {
  if (!core_) return Fail("accept", ErrClosed);
  int accepted = -1;
  auto got = core_->Run(ctx, Direction::kRead, "accept", [&](int fd) -> ssize_t {
    // Accepted sockets don't inherit these flags on Linux, and Own requires both. ECONNABORTED is
    // turned into EINTR because Run retries that at once; if the queue is then empty, the next try
    // gets EAGAIN and waits.
    accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A client that gave up while queued is no reason to fail: take the next.
    if (accepted < 0 && errno == ECONNABORTED) errno = EINTR;
    return accepted;
  });
  if (!got) return Fail(got.error());
  auto core = FdCore::Own(accepted);
  if (!core) return Fail("accept", core.error());
  // Listeners from ListenUnix carry port 0, so this also keeps the TCP option off unix sockets.
  if (port_ != 0) {
    // As on dialled connections: small writes (a keystroke's echo) go out
    // at once instead of waiting for the acknowledgement of the last one.
    const int on = 1;
    (void)(*core)->RunNow("set TCP_NODELAY", [&](int fd) {
      return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
  }
  return Socket(std::move(*core));
}

void Listener::Close() {
  // The core's Close() returns true to one caller only, so the file is removed once even if
  // Close() is called again.
  if (core_ && core_->Close()) file_.Remove();
}

Expected<Listener> ListenUnix(std::string_view path, mode_t mode) {
  const std::string what = fmt::format("listen unix {}", path);
  auto address = UnixAddress(path);
  if (!address) return Fail(what, address.error());
  auto core = FdCore::OpenSocket(AF_UNIX, SOCK_STREAM);
  if (!core) return Fail(what, core.error());
  if (auto bound = Bind(**core, *address); !bound) return Fail(what, bound.error());
  // bind has created the file and no Listener exists yet to clean up, so from here each failure
  // has to remove it itself. An abstract "@" name has no file and skips the chmod.
  SocketFile file = SocketFile::Remember(path);
  // Nobody can connect before listen(), so the mode is in place in time.
  if (path.front() != '@' && ::chmod(file.path().c_str(), mode) != 0) {
    // Saved before Remove(), whose own system calls may change errno.
    const int err = errno;
    file.Remove();
    return Fail(what, Error::FromErrno("chmod", err));
  }
  if (auto listening = Listen(**core); !listening) {
    file.Remove();
    return Fail(what, listening.error());
  }
  return Listener(std::move(*core), 0, std::move(file));
}

Expected<Listener> ListenTCP(std::string_view host, std::uint16_t port) {
  const std::string what = fmt::format("listen tcp {}:{}", host, port);
  auto address = TcpAddress(host, port);
  if (!address) return Fail(what, address.error());
  auto core = FdCore::OpenSocket(address->family(), SOCK_STREAM);
  if (!core) return Fail(what, core.error());
  // A restarted server must not wait out the old connections' TIME_WAIT.
  const int on = 1;
  // This has to precede bind, which is where the kernel checks for address conflicts.
  auto reuse = (*core)->RunNow("set SO_REUSEADDR", [&](int fd) {
    return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  if (!reuse) return Fail(what, reuse.error());
  if (auto bound = Bind(**core, *address); !bound) return Fail(what, bound.error());
  if (auto listening = Listen(**core); !listening) return Fail(what, listening.error());
  // The port is read back because asking for port 0 lets the kernel choose: a request for 0 might
  // end up on 40000, and port_ then holds 40000. Storing the requested 0 would also make Accept
  // treat the listener as a unix one.
  SocketAddress local;
  // getsockname reads this as the room available and then overwrites it with the real length.
  local.length = sizeof local.storage;
  auto named = (*core)->RunNow(
      "getsockname", [&](int fd) { return ::getsockname(fd, local.get(), &local.length); });
  if (!named) return Fail(what, named.error());
  return Listener(std::move(*core), PortOf(local), SocketFile());
}

}  // namespace base
