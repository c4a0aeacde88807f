/*
 * Goes through this process's open descriptors in /proc/self/fd and shuts down the first IPv4
 * listening socket it finds on the given port, leaving the descriptor itself open in its owner's
 * hands.
 */
#include "testing/listener_fault.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace qmtest {

base::Expected<> BreakListener(std::uint16_t port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    int listening = 0;
    socklen_t len = sizeof listening;
    // Descriptors that are not sockets fail getsockopt and drop out here.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    if (shutdown(fd, SHUT_RDWR) != 0) return base::Fail(base::Error::FromErrno("shutdown", errno));
    return {};
  }
  // An unreadable /proc/self/fd ends here too: ec leaves the loop nothing to visit.
  return base::Fail("no listener of this process on that port");
}

}  // namespace qmtest
