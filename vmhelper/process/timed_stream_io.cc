/*
 * Reads from and writes to a non-blocking descriptor until done, failed or out of time. Both loops
 * try the system call first and poll only after EAGAIN or EINTR, so bytes already there are taken
 * without waiting. The deadline is fixed once on entry, and progress does not extend it.
 */
#include "vmhelper/process/timed_stream_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vz {
namespace {

using WallClock = std::chrono::system_clock;

WallClock::time_point deadlineAfter(double seconds) {
  return WallClock::now() +
         std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

// Waits until fd is ready for events or the deadline has passed.
void waitReady(int fd, short events, WallClock::time_point deadline) {
  // The cast rounds down, so 0.4 ms left would become 0 and the caller would spin; 1 ms is added
  // for that. The floor of 0 keeps a passed deadline from giving poll a negative timeout, which
  // means no limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WallClock::now());
  pollfd p{.fd = fd, .events = events, .revents = 0};
  (void)poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0) + 1));
}

}  // namespace

std::optional<std::string> readWithin(int fd, double seconds, std::size_t limit,
                                      const std::function<bool(char)>& keep) {
  const auto deadline = deadlineAfter(seconds);
  std::vector<char> buf(65536);
  std::size_t total = 0;
  while (total < limit) {
    ssize_t n = read(fd, buf.data(), std::min(limit - total, buf.size()));
    if (n == 0) return std::nullopt;
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        // Bytes behind the stop in the same read have already left fd and are dropped with buf.
        if (!keep(buf[static_cast<std::size_t>(i)])) return std::nullopt;
      }
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return std::string(std::strerror(errno));
    if (WallClock::now() >= deadline) {
      return "no end within " + std::to_string(static_cast<long long>(seconds)) + " s";
    }
    waitReady(fd, POLLIN, deadline);
  }
  // Reached at exactly limit bytes: with limit 256, the 256th kept byte ends the loop without
  // another read.
  return "more than " + std::to_string(limit) + " bytes";
}

std::optional<std::string> writeWithin(int fd, std::string_view text, double seconds) {
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (text.empty()) return std::nullopt;
  const auto deadline = deadlineAfter(seconds);
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return std::string(std::strerror(errno));
    if (WallClock::now() >= deadline) return "the guest did not read the batch in time";
    waitReady(fd, POLLOUT, deadline);
  }
  return std::nullopt;
}

}  // namespace vz
