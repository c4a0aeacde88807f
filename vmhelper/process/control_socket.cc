#include "vmhelper/process/control_socket.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/gotext/utf8.h"
#include "vmhelper/common/log.h"

namespace vz {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

bool isSpace(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0x85 ||
         r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

// Removes what an earlier run left at path: a socket only, never a file of
// another kind.
void removeStaleSocket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)unlink(path.c_str());
}

void serve(int conn, const ControlSocket& control) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
      !peerAllowed(peer, geteuid())) {
    log("control socket: refused a client running as uid " + std::to_string(peer.uid));
    return;
  }
  timeval tv{};
  tv.tv_sec = control.receiveTimeout.count() / 1000;
  tv.tv_usec = (control.receiveTimeout.count() % 1000) * 1000;
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[kMaxCommandBytes];
  ssize_t n;
  do {
    n = read(conn, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  std::string command = n > 0 ? decodeCommand(std::string_view(buf, static_cast<size_t>(n))) : "";
  std::string answer;
  control.main->sync([&] { answer = control.answer(command); });
  // One write: a client that went away makes it fail, which is ignored.
  (void)!send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
}

// The connections being served, held to the socket's bound.
class ClientSlots {
 public:
  explicit ClientSlots(int max) : free_(max) {}
  void take() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void give() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;  // guarded by mu_
};

void acceptLoop(int listener, std::shared_ptr<const ControlSocket> control) {
  auto slots = std::make_shared<ClientSlots>(std::max(control->maxClients, 1));
  for (;;) {
    // A slot first: while every slot is busy, new clients stay in the backlog.
    slots->take();
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      slots->give();
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: retrying at once would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    auto serveOne = [conn, control, slots] {
      serve(conn, *control);
      close(conn);
      slots->give();
    };
    try {
      std::thread(serveOne).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this client is served here, the others wait.
      serveOne();
    }
  }
}

}  // namespace

std::string decodeCommand(std::string_view bytes) {
  std::u32string runes;
  for (std::string_view rest = bytes; !rest.empty();) {
    auto [r, width] = base::DecodeRune(rest);
    runes.push_back(r);
    rest.remove_prefix(width);
  }
  std::size_t begin = 0, end = runes.size();
  while (begin < end && isSpace(runes[begin])) ++begin;
  while (end > begin && isSpace(runes[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) base::AppendRune(out, runes[i]);
  return out;
}

bool peerAllowed(const ucred& peer, uid_t ownUid) { return peer.uid == ownUid; }

base::Expected<> serveControl(ControlSocket control) {
  const std::string& path = control.path;
  removeStaleSocket(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail("control socket: " + errnoText(errno));
  if (path.size() > kMaxSocketPath) {
    close(fd);
    return base::Fail("socket path too long (" + std::to_string(path.size()) + " bytes): " + path);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // The socket's own mode becomes the file's at bind: owner-only from the
  // first moment, with no window in which another user could connect.
  if (fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    return base::Fail("control socket: chmod " + path + ": " + errnoText(err));
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    return base::Fail("control socket: bind " + path + ": " + errnoText(err));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 ||
      ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0600) != 0)) {
    int err = errno;
    close(fd);
    (void)unlink(path.c_str());
    return base::Fail("control socket: chmod " + path + ": " + errnoText(err));
  }
  (void)listen(fd, 8);
  std::thread(acceptLoop, fd, std::make_shared<const ControlSocket>(std::move(control))).detach();
  return {};
}

}  // namespace vz
