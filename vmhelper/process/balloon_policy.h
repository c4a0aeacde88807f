// The memory balloon policy: every 2 seconds the guest's balloon agent is
// asked how much memory it can give back, and the balloon target is set to
// the configured memory minus that, never below the machine's minimum. A busy
// or silent guest gets all its memory back.
//
//   vz::BalloonPolicy policy({.port = *cfg.balloonPort, .memoryMiB = cfg.memoryMiB,
//                             .main = &main, .machine = ..., .vmState = ...});
//   policy.start();  // on the main queue, once the machine runs
//
// Per poll: a stream to the guest port (at most connectTimeout to connect),
// then an answer of one JSON object with "giveBackMiB" before a line feed or
// the end of the stream, at most 256 bytes within answerTimeout. Ticks that
// come while a poll is in flight are dropped. The first answer, the first
// failure after answers and the first answer after failures are logged once
// each; the target is set (and logged) only when it changes.
//
// Thread-safety: the poll state lives on the policy's serial queue
// "balloon"; the target (held) and the machine on the main queue. The
// blocking read runs on the policy's queue.
#ifndef VMHELPER_PROCESS_BALLOON_POLICY_H_
#define VMHELPER_PROCESS_BALLOON_POLICY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "vmhelper/common/guest_machine.h"

namespace vz {

struct BalloonSettings {
  std::uint32_t port = 0;
  std::uint64_t memoryMiB = 0;
  dispatch::Queue* main = nullptr;
  std::function<GuestMachine&()> machine{};
  std::function<std::string()> vmState{};
  std::chrono::milliseconds pollInterval{2000};
  std::chrono::milliseconds connectTimeout{5000};
  double answerTimeout = 2.0;
};

// The target for an amount given back: all memory for none, else memory less
// the amount, never below minimum.
std::uint64_t balloonTarget(std::uint64_t memoryMiB, std::uint64_t minimumMiB,
                            std::uint64_t giveBackMiB);

// Reads the guest's answer from a stream; the amount, or the failure's text.
std::pair<std::optional<std::uint64_t>, std::optional<std::string>> readGiveBack(int fd,
                                                                                 double seconds);

class BalloonPolicy {
 public:
  explicit BalloonPolicy(BalloonSettings settings);
  BalloonPolicy(const BalloonPolicy&) = delete;
  BalloonPolicy& operator=(const BalloonPolicy&) = delete;
  // REQUIRES: called on neither the policy's queue nor the main queue.
  ~BalloonPolicy();

  void start();

 private:
  struct Poll;
  void poll();
  void answered(std::optional<std::uint64_t> giveBack, std::optional<std::string> failure);
  void hold(std::uint64_t giveBack);

  BalloonSettings settings_;
  std::unique_ptr<dispatch::Queue> queue_;
  std::unique_ptr<dispatch::TimerSource> timer_;
  // On queue_.
  bool inFlight_ = false;
  bool answeredOnce_ = false;
  bool failing_ = false;
  // On the main queue.
  std::uint64_t held_;
  // Work queued on either queue holds weak_, a copy of self_ made once: it
  // does nothing once the destructor has let self_ go.
  std::shared_ptr<BalloonPolicy*> self_;
  const std::weak_ptr<BalloonPolicy*> weak_;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_BALLOON_POLICY_H_
