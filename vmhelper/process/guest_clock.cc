/*
 * Sends the host's wall-clock time into the guest over a short-lived stream, on request and when a
 * repeating timer finds that the host has slept. pushClock makes one attempt; a failed connect or
 * write goes to retry, which schedules pushClock again with the next attempt number, so the VM
 * state is checked afresh each time. Connect and retry callbacks can outlive the object, so they
 * hold a weak reference to self_ and leave the clock alone once it is gone.
 */
#include "vmhelper/process/guest_clock.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vmhelper/common/log.h"

namespace vz {

std::int64_t sleptNanos() {
  // The clock that does not count sleep is read first: the time between the
  // two reads then adds to the difference instead of making it negative.
  timespec boot{}, mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  auto nanos = [](const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  return nanos(boot) - nanos(mono);
}

std::string clockLine(timespec ts) {
  // The longest line fits: 20 characters of signed 64-bit seconds, the point, nine digits, the
  // newline and the terminator make 32.
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%ld.%09ld\n", static_cast<long>(ts.tv_sec),
                        static_cast<long>(ts.tv_nsec));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> sendClockLine(int fd, const std::string& line) {
  // MSG_DONTWAIT keeps a guest that does not read from blocking the main queue, and MSG_NOSIGNAL
  // turns a closed peer into EPIPE instead of a SIGPIPE that would end the process.
  ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return std::string(std::strerror(errno));
  if (static_cast<std::size_t>(n) != line.size()) return std::string("a short write");
  return std::nullopt;
}

GuestClock::GuestClock(ClockSettings settings)
    : settings_(std::move(settings)), self_(std::make_shared<GuestClock*>(this)) {
  if (!settings_.slept) settings_.slept = sleptNanos;
}

GuestClock::~GuestClock() {
  // The timer's handler captures a bare this, unlike the other callbacks.
  if (wakeTimer_) wakeTimer_->cancel();
}

void GuestClock::pushClock(const std::string& reason, int attempt) {
  // A retry passes here too, so a VM that leaves "running" between attempts ends the series
  // without a log line.
  if (settings_.vmState() != "running") return;
  const std::string where = "clock: vsock connect to port " + std::to_string(settings_.port) +
                            " (" + reason + ", attempt " + std::to_string(attempt) + "): ";
  std::weak_ptr<GuestClock*> weak = self_;
  settings_.machine().connect(
      settings_.port,
      [weak, reason, attempt, where](base::Expected<std::shared_ptr<GuestConnection>> conn) {
        auto self = weak.lock();
        if (!self) {
          if (conn) (*conn)->close();
          return;
        }
        GuestClock& clock = **self;
        if (!conn) {
          log(where + conn.error().Text());
          return clock.retry(reason, attempt);
        }
        auto failed =
            sendClockLine((*conn)->fileDescriptor(), clockLine(clock.settings_.realtime()));
        (*conn)->close();
        if (failed) {
          // A guest that closed early or does not read: this attempt failed.
          log("clock: write to vsock port " + std::to_string(clock.settings_.port) + " (" + reason +
              ", attempt " + std::to_string(attempt) + "): " + *failed);
          return clock.retry(reason, attempt);
        }
        log("clock: sent the host's time to the guest (" + reason + ")");
      });
}

void GuestClock::retry(const std::string& reason, int attempt) {
  // With four attempts, failures 1 to 3 schedule another and failure 4 ends the series.
  if (attempt >= settings_.attempts) return;
  std::weak_ptr<GuestClock*> weak = self_;
  settings_.main->asyncAfter(settings_.retryDelay, [weak, reason, attempt] {
    if (auto self = weak.lock()) (*self)->pushClock(reason, attempt + 1);
  });
}

void GuestClock::watchForWake() {
  if (wakeTimer_) return;
  lastSlept_ = settings_.slept();
  wakeTimer_ = std::make_unique<dispatch::TimerSource>(*settings_.main);
  wakeTimer_->setEventHandler([this] { checkForWake(); });
  wakeTimer_->schedule(dispatch::Clock::now() + settings_.wakeCheckInterval,
                       settings_.wakeCheckInterval, std::chrono::seconds(1));
  wakeTimer_->resume();
}

void GuestClock::checkForWake() {
  std::int64_t slept = settings_.slept();
  std::int64_t delta = slept - lastSlept_;
  // The baseline moves even when nothing is pushed, so short sleeps do not add up to one long one.
  lastSlept_ = slept;
  if (delta < settings_.wakeThresholdNanos) return;
  // The division drops the fraction: 2.5 s of sleep is logged as 2s.
  pushClock("the host woke after " + std::to_string(delta / 1'000'000'000) + "s asleep");
}

}  // namespace vz
