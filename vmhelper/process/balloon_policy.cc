/*
 * Turns the guest's answers into balloon targets by passing each poll between two queues. A timer
 * tick starts poll() on the policy's queue, the connect is requested on the main queue, the answer
 * is read on the policy's queue, and answered() sends the amount to hold() on the main queue. Each
 * hop carries a weak pointer and gives up once the destructor has reset self_.
 */
#include "vmhelper/process/balloon_policy.h"

#include <fcntl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "vmhelper/common/log.h"
#include "vmhelper/process/timed_stream_io.h"

namespace vz {

// With 4096 MiB and a minimum of 512, giving back 1024 yields 3072. Giving back 5000 is first cut
// to 4096, so the unsigned subtraction yields 0 instead of wrapping, and the minimum lifts that to
// 512. Zero is handled apart so that memory below the minimum is returned unchanged.
std::uint64_t balloonTarget(std::uint64_t memoryMiB, std::uint64_t minimumMiB,
                            std::uint64_t giveBackMiB) {
  if (giveBackMiB == 0) return memoryMiB;
  return std::max(minimumMiB, memoryMiB - std::min(memoryMiB, giveBackMiB));
}

// The descriptor is made non-blocking first, so that a read does not wait on a silent guest and
// the time limit can hold.
std::pair<std::optional<std::uint64_t>, std::optional<std::string>> readGiveBack(int fd,
                                                                                 double seconds) {
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string kept;
  auto err = readWithin(fd, seconds, 256, [&](char c) {
    if (c == '\n') return false;
    kept += c;
    return true;
  });
  if (err) return {std::nullopt, err};
  base::Expected<nlohmann::json> doc = base::ParseJSON(kept);
  if (doc && doc->is_object()) {
    auto it = doc->find("giveBackMiB");
    // Negative, fractional and quoted amounts fail this test and end in the format error below.
    if (it != doc->end() && it->is_number_unsigned()) {
      return {it->get<std::uint64_t>(), std::nullopt};
    }
  }
  return {std::nullopt, "an answer that is not {\"giveBackMiB\":<n>}"};
}

// One poll's one-shot decision between its time-out and its connect.
struct BalloonPolicy::Poll {
  // The time-out and the connect reply both check this; the first to find it false sets it and
  // carries the poll on, and the other backs off.
  bool settled = false;  // on the policy's queue
};

// held_ starts at the full memory, so a first answer of 0 changes nothing.
BalloonPolicy::BalloonPolicy(BalloonSettings settings)
    : settings_(std::move(settings)),
      queue_(dispatch::Queue::Serial("balloon")),
      held_(settings_.memoryMiB),
      self_(std::make_shared<BalloonPolicy*>(this)),
      weak_(self_) {}

BalloonPolicy::~BalloonPolicy() {
  if (timer_) timer_->cancel();
  // Work already past its check of self_ finishes first on each queue.
  settings_.main->sync([this] { self_.reset(); });
  // Waits for a poll block still running on the queue, so a read in progress delays destruction
  // until it returns.
  queue_->sync([] {});
  timer_.reset();
  queue_.reset();
}

void BalloonPolicy::start() {
  if (timer_) return;
  timer_ = std::make_unique<dispatch::TimerSource>(*queue_);
  timer_->setEventHandler([this] { poll(); });
  timer_->schedule(dispatch::Clock::now() + settings_.pollInterval, settings_.pollInterval,
                   std::chrono::seconds(1));
  timer_->resume();
  log("balloon: asking the guest on vsock port " + std::to_string(settings_.port) +
      " how much memory it can give back");
}

void BalloonPolicy::poll() {
  if (inFlight_) return;
  inFlight_ = true;
  auto p = std::make_shared<Poll>();
  std::weak_ptr<BalloonPolicy*> weak = weak_;
  dispatch::Queue* queue = queue_.get();
  // Armed before the connect is requested, so a reply that stays out cannot leave inFlight_ set
  // and stop all later polls.
  queue->asyncAfter(settings_.connectTimeout, [weak, p] {
    auto self = weak.lock();
    if (!self || p->settled) return;
    p->settled = true;
    (*self)->answered(std::nullopt, "the guest did not answer the connect in time");
  });
  dispatch::Queue* main = settings_.main;
  settings_.main->async([weak, p, queue, main, settings = &settings_] {
    if (!weak.lock()) return;
    // A machine that is not running ends the poll without answered(), so no failure is logged and
    // the target stays. inFlight_ belongs to the policy's queue and is cleared there.
    if (settings->vmState() != "running") {
      queue->async([weak, p] {
        auto self = weak.lock();
        if (!self || p->settled) return;
        p->settled = true;
        (*self)->inFlight_ = false;
      });
      return;
    }
    // Copied, because the blocks below may run when the settings are gone.
    double answerTimeout = settings->answerTimeout;
    settings->machine().connect(
        settings->port, [weak, p, queue, main, answerTimeout](
                            base::Expected<std::shared_ptr<GuestConnection>> conn) mutable {
          // The answer may come after the policy and its queue are gone: only
          // on the main queue, which the destructor waits on, is it safe to
          // tell whether the queue still stands.
          main->async([weak, p, queue, conn = std::move(conn), answerTimeout]() mutable {
            if (!weak.lock()) {
              if (conn) (*conn)->close();
              return;
            }
            queue->async([weak, p, conn = std::move(conn), answerTimeout] {
              auto self = weak.lock();
              if (!self || p->settled) {
                if (conn) (*conn)->close();  // too late: the poll is over
                return;
              }
              // Set before the blocking read. The time-out shares this serial queue, so if it
              // comes due during the read it runs afterwards and finds the poll settled.
              p->settled = true;
              if (!conn) return (*self)->answered(std::nullopt, conn.error().Text());
              auto [giveBack, failure] = readGiveBack((*conn)->fileDescriptor(), answerTimeout);
              (*conn)->close();
              (*self)->answered(giveBack, failure);
            });
          });
        });
  });
}

// Ends the poll and logs only changes: failure, answer, failure, failure, answer gives three
// lines, as a failure before the first answer is not logged.
void BalloonPolicy::answered(std::optional<std::uint64_t> giveBack,
                             std::optional<std::string> failure) {
  inFlight_ = false;
  const std::string port = std::to_string(settings_.port);
  if (failure) {
    if (answeredOnce_ && !failing_) {
      failing_ = true;
      log("balloon: the guest did not answer on vsock port " + port + " (" + *failure +
          "); the VM keeps all its memory until it does");
    }
  } else if (answeredOnce_) {
    if (failing_) {
      failing_ = false;
      log("balloon: the guest answers on vsock port " + port + " again");
    }
  } else {
    answeredOnce_ = true;
    log("balloon: the guest answers on vsock port " + port);
  }
  std::weak_ptr<BalloonPolicy*> weak = weak_;
  // A failure counts as giving back 0, which makes balloonTarget return all the memory.
  std::uint64_t amount = giveBack.value_or(0);
  settings_.main->async([weak, amount] {
    if (auto self = weak.lock()) (*self)->hold(amount);
  });
}

// Checks the state again, since the machine may have left "running" while the answer was read.
// With 4096 MiB and a minimum of 512, the answers 1024, 1024 and 0 set 3072, nothing and 4096.
void BalloonPolicy::hold(std::uint64_t giveBack) {
  if (settings_.vmState() != "running") return;
  GuestMachine& machine = settings_.machine();
  if (!machine.balloonTargetMiB()) return;
  const std::uint64_t memory = settings_.memoryMiB;
  std::uint64_t target = balloonTarget(memory, machine.balloonMinimumMiB(), giveBack);
  if (target == held_) return;
  held_ = target;
  machine.setBalloonTarget(target);
  if (target == memory) {
    log("balloon: the guest is busy; target back to " + std::to_string(target) + " MiB");
  } else {
    log("balloon: the guest is idle and gives back " + std::to_string(giveBack) + " MiB; target " +
        std::to_string(target) + " MiB");
  }
}

}  // namespace vz
