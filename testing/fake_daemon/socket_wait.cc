#include "testing/fake_daemon/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace qmtest {

Wake WaitFor(int stop_fd, int peer_fd, int ready_fd,
             std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      timeout ? Clock::now() + *timeout : Clock::time_point::max();
  while (true) {
    pollfd fds[3] = {
        {stop_fd, POLLIN, 0},
        // Only a hang-up counts: bytes a client sends after its request must
        // not wake a waiting answer over and over.
        {peer_fd, POLLRDHUP, 0},
        {ready_fd, POLLIN, 0},
    };
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int n = ::poll(fds, 3, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wake::kStopped;  // nothing sensible left to wait on
    if (fds[0].revents != 0) return Wake::kStopped;
    if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) return Wake::kPeerGone;
    if (fds[2].revents != 0) return Wake::kReady;
    if (timeout && Clock::now() >= deadline) return Wake::kTimeout;
  }
}

}  // namespace qmtest
