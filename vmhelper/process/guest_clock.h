// The guest clock push and the wake watch: the host's wall-clock time sent to
// the clock service in the guest after every host sleep of a second or more,
// and whenever the control socket's "sync-time" asks.
//
//   vz::GuestClock clock({.port = *cfg.clockPort, .main = &main,
//                         .machine = [&]() -> vz::GuestMachine& { return *machine; },
//                         .vmState = [&] { return vmState; }});
//   clock.watchForWake();                         // once the machine runs
//   clock.pushClock("asked on the control socket");
//
// One push opens a stream to the guest port, writes one line
// ("%ld.%09ld\n": seconds and nanoseconds since 1970 UTC) and closes it; a
// failed connect or a failed write is retried retryDelay later, at most
// attempts in all, and only while the state is "running".
//
// Thread-safety: made and used on the main queue only.
#ifndef VMHELPER_PROCESS_GUEST_CLOCK_H_
#define VMHELPER_PROCESS_GUEST_CLOCK_H_

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "vmhelper/common/guest_machine.h"

namespace vz {

struct ClockSettings {
  std::uint32_t port = 0;
  dispatch::Queue* main = nullptr;
  std::function<GuestMachine&()> machine{};
  std::function<std::string()> vmState{};
  int attempts = 4;
  std::chrono::milliseconds retryDelay{5000};
  std::chrono::milliseconds wakeCheckInterval{5000};
  std::int64_t wakeThresholdNanos = 1'000'000'000;
  // The host's real-time clock, for the line.
  std::function<timespec()> realtime = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  };
  // Nanoseconds the host has slept since it booted.
  std::function<std::int64_t()> slept{};
};

// The clock that counts sleep minus the one that does not.
std::int64_t sleptNanos();

// The line sent to the guest for a time.
std::string clockLine(timespec ts);

// Writes the line to a guest stream in one write; the failure's text when
// not all of it went out.
std::optional<std::string> sendClockLine(int fd, const std::string& line);

class GuestClock {
 public:
  explicit GuestClock(ClockSettings settings);
  GuestClock(const GuestClock&) = delete;
  GuestClock& operator=(const GuestClock&) = delete;
  ~GuestClock();

  // One attempt of a push; attempt counts from 1.
  void pushClock(const std::string& reason, int attempt = 1);
  // Starts the repeating wake check.
  void watchForWake();

 private:
  void retry(const std::string& reason, int attempt);
  void checkForWake();

  ClockSettings settings_;
  std::int64_t lastSlept_ = 0;
  std::unique_ptr<dispatch::TimerSource> wakeTimer_;
  std::shared_ptr<GuestClock*> self_;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_GUEST_CLOCK_H_
