/*
 * Listens on the host's loopback address and forwards each accepted TCP connection to a port of
 * the guest over vsock. serveVsock binds the socket and hands it to a detached accept loop; that
 * loop posts the guest connect and a time-out to fwd.main, and whichever settles the shared
 * Pending first decides what becomes of the TCP descriptor. Once connected, a Splice copies bytes
 * with one thread for each direction.
 */
#include "vmhelper/vsock_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "vmhelper/log.h"

namespace vz {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

// One accepted connection waiting for its guest stream.
struct Pending {
  std::mutex lock;
  bool settled = false;  // guarded by lock
  // Belongs to whichever callback sets settled: that one closes it or passes it on to a Splice, so
  // it is never closed twice.
  int tcp;
};

void acceptLoop(int listener, VsockForward fwd) {
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    int tcp = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (tcp < 0) {
      int err = errno;
      // The wait doubles from a floor of 10 ms: 0 is clamped to 10, then 20, 40 and so on up to
      // 1000. A successful accept resets it.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: retrying at once would spin.
        backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10),
                             std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(backoff);
      }
      continue;
    }
    backoff = std::chrono::milliseconds(0);

    auto pending = std::make_shared<Pending>();
    pending->tcp = tcp;
    fwd.main->asyncAfter(fwd.connectTimeout, [pending, label = fwd.label, port = fwd.guestPort] {
      std::lock_guard lock(pending->lock);
      if (pending->settled) return;
      pending->settled = true;
      log(label + ": vsock connect to port " + std::to_string(port) + " not answered in time");
      close(pending->tcp);
    });
    fwd.main->async([pending, fwd] {
      fwd.machine().connect(
          fwd.guestPort, [pending, label = fwd.label](
                             base::Expected<std::shared_ptr<GuestConnection>> conn) {
            std::lock_guard lock(pending->lock);
            if (pending->settled) {
              if (conn) (*conn)->close();  // the time-out came first
              return;
            }
            pending->settled = true;
            if (!conn) {
              log(label + ": vsock connect: " + conn.error().Text());
              close(pending->tcp);
              return;
            }
            Splice::run(std::make_shared<Splice>(*conn, pending->tcp));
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
    // Saved first, since close may overwrite errno.
    int err = errno;
    close(fd);
    return base::Fail(label + " listener: bind 127.0.0.1:" + std::to_string(fwd.hostPort) +
                      ": " + errnoText(err));
  }
  (void)listen(fd, 64);
  // With hostPort 0 the kernel picks the port, so the bound address is read back to log and return
  // the real one.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t port = ntohs(addr.sin_port);
  log(label + ": 127.0.0.1:" + std::to_string(port) + " -> vsock:" +
      std::to_string(fwd.guestPort));
  // label refers into fwd, so it must not be used after this move.
  std::thread(acceptLoop, fd, std::move(fwd)).detach();
  return port;
}

Splice::Splice(std::shared_ptr<GuestConnection> conn, int tcp) : conn_(std::move(conn)), tcp_(tcp) {}

void Splice::run(std::shared_ptr<Splice> splice) {
  int guest = splice->conn_->fileDescriptor();
  int tcp = splice->tcp_;
  // Each thread holds its own reference, which keeps the Splice and its connection alive after run
  // returns.
  pump(splice, tcp, guest);
  pump(std::move(splice), guest, tcp);
}

void Splice::pump(std::shared_ptr<Splice> splice, int from, int to) {
  std::thread([splice = std::move(splice), from, to] {
    std::vector<char> buf(kBufferSize);
    for (;;) {
      ssize_t n = read(from, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bool ok = true;
      // write may take only part of the buffer: if 1000 bytes were read and 600 written, the next
      // pass sends the remaining 400.
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(to, buf.data() + off, static_cast<size_t>(n - off));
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
  }).detach();
}

void Splice::directionEnded() {
  std::lock_guard lock(lock_);
  // Only the last direction to end closes the descriptors; closing sooner would pull them from
  // under the other pump.
  if (--open_ != 0) return;
  close(tcp_);
  conn_->close();
}

}  // namespace vz
