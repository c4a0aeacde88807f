#include "vmhelper/process/vsock_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "vmhelper/common/log.h"
#include "vmhelper/common/log_budget.h"

namespace vz {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

// One listener: its settings, its live connections and what it may log.
struct Listener {
  explicit Listener(VsockForward f)
      : fwd(std::move(f)),
        threadFailures(8,
                       fwd.label + ": further copy threads that could not start are not logged") {}
  VsockForward fwd;
  std::atomic<std::size_t> live{0};  // raised by the accept thread only
  LogBudget refused{1, ""};
  LogBudget threadFailures;
};

// One of a listener's connection places, held until the connection closes.
struct Place {
  explicit Place(std::shared_ptr<Listener> l) : listener(std::move(l)) { listener->live++; }
  ~Place() { listener->live--; }
  std::shared_ptr<Listener> listener;
};

// One accepted connection waiting for its guest stream.
struct Pending {
  std::mutex lock;
  bool settled = false;          // guarded by lock
  std::shared_ptr<Place> place;  // guarded by lock
  int tcp;
};

void acceptLoop(int listener, std::shared_ptr<Listener> l) {
  const VsockForward& fwd = l->fwd;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    int tcp = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (tcp < 0) {
      int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: retrying at once would spin.
        backoff =
            std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(backoff);
      }
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    if (l->live.load() >= fwd.maxConnections) {
      close(tcp);
      l->refused.log(fwd.label + ": " + std::to_string(fwd.maxConnections) +
                     " connections at once; refusing more");
      continue;
    }

    auto pending = std::make_shared<Pending>();
    pending->tcp = tcp;
    pending->place = std::make_shared<Place>(l);
    fwd.main->asyncAfter(fwd.connectTimeout, [pending, label = fwd.label, port = fwd.guestPort] {
      std::lock_guard lock(pending->lock);
      if (pending->settled) return;
      pending->settled = true;
      log(label + ": vsock connect to port " + std::to_string(port) + " not answered in time");
      close(pending->tcp);
      pending->place.reset();
    });
    fwd.main->async([pending, l] {
      l->fwd.machine().connect(
          l->fwd.guestPort, [pending, l](base::Expected<std::shared_ptr<GuestConnection>> conn) {
            std::lock_guard lock(pending->lock);
            if (pending->settled) {
              if (conn) (*conn)->close();  // the time-out came first
              return;
            }
            pending->settled = true;
            if (!conn) {
              log(l->fwd.label + ": vsock connect: " + conn.error().Text());
              close(pending->tcp);
              pending->place.reset();
              return;
            }
            auto splice = std::make_shared<Splice>(*conn, pending->tcp, l->fwd.startThread,
                                                   std::move(pending->place));
            if (!Splice::run(std::move(splice))) {
              l->threadFailures.log(l->fwd.label +
                                    ": a copy thread could not start; that connection is closed");
            }
          });
    });
  }
}

}  // namespace

base::Expected<std::uint16_t> serveVsock(VsockForward fwd) {
  const std::string& label = fwd.label;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(label + " listener: socket: " + errnoText(errno));
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(fwd.hostPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    return base::Fail(label + " listener: bind 127.0.0.1:" + std::to_string(fwd.hostPort) + ": " +
                      errnoText(err));
  }
  (void)listen(fd, 64);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t port = ntohs(addr.sin_port);
  log(label + ": 127.0.0.1:" + std::to_string(port) + " -> vsock:" + std::to_string(fwd.guestPort));
  try {
    std::thread(acceptLoop, fd, std::make_shared<Listener>(std::move(fwd))).detach();
  } catch (const std::system_error& e) {
    close(fd);
    return base::Fail(label + " listener: thread: " + e.what());
  }
  return port;
}

void startDetached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Splice::Splice(std::shared_ptr<GuestConnection> conn, int tcp, ThreadStarter start,
               std::shared_ptr<void> held)
    : conn_(std::move(conn)), tcp_(tcp), start_(std::move(start)), held_(std::move(held)) {}

bool Splice::run(std::shared_ptr<Splice> splice) {
  int guest = splice->conn_->fileDescriptor();
  int tcp = splice->tcp_;
  int started = 0;
  try {
    pump(splice, tcp, guest);
    ++started;
    pump(splice, guest, tcp);
    return true;
  } catch (const std::system_error&) {
    // A direction already copying sees both ends shut and ends by itself;
    // the ones that never started end here.
    shutdown(tcp, SHUT_RDWR);
    shutdown(guest, SHUT_RDWR);
    for (int i = started; i < 2; ++i) splice->directionEnded();
    return false;
  }
}

void Splice::pump(std::shared_ptr<Splice> splice, int from, int to) {
  const ThreadStarter& start = splice->start_;
  start([splice, from, to] {
    std::vector<char> buf(kBufferSize);
    for (;;) {
      ssize_t n = read(from, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bool ok = true;
      for (ssize_t off = 0; off < n;) {
        // Both ends are sockets; a peer gone mid-copy must end this
        // direction, never the process, whatever SIGPIPE's disposition.
        ssize_t w = send(to, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ok = false;
          break;
        }
        off += w;
      }
      if (!ok) break;
    }
    // The other end sees end of stream; the opposite direction may go on.
    shutdown(to, SHUT_WR);
    splice->directionEnded();
  });
}

void Splice::directionEnded() {
  std::lock_guard lock(lock_);
  if (--open_ != 0) return;
  // Let go first: whoever sees the close may count on the place being free.
  held_.reset();
  close(tcp_);
  conn_->close();
}

}  // namespace vz
