// The engine's own record of one transfer; the engine lock guards every
// field but done.
#ifndef DESKTOP_INTERNAL_FILES_TRANSFER_H_
#define DESKTOP_INTERNAL_FILES_TRANSFER_H_

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "desktop/internal/files/engine.h"

namespace qm::files {

// A wake-up with room for one pending post: a post while one is pending is
// dropped.
class wakeSignal {
 public:
  void Post() {
    std::lock_guard lock(mu_);
    posted_ = true;
    cv_.notify_all();
  }
  // Waits for a post, the end of ctx, or d: true for a post.
  bool Wait(const base::Context& ctx, std::chrono::nanoseconds d) {
    // Registered before the lock is taken: for an ended context the callback
    // runs at once, on this thread.
    auto reg = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + d;
    cv_.wait_until(lock, until, [&] { return posted_ || ctx.Done(); });
    const bool got = posted_;
    posted_ = false;
    lock.unlock();
    return got;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool posted_ = false;
};

struct settledState {
  std::string state;
  std::string message;
  std::optional<Conflict> conflict;
};

struct transfer {
  Record rec;
  std::optional<base::Context> admission;
  base::CancelFunc cancel;
  std::shared_ptr<wakeSignal> wake;
  bool paused = false;
  bool removed = false;
  bool running = false;
  bool restat = false;
  std::optional<settledState> settled;
  bool conflictFolder = false;
  std::atomic<std::int64_t> done{0};
  std::string localPath;
  std::int64_t size = 0;
  struct timespec modTime{};
  std::string folder;
  std::string relative;
  std::string uploadID;
  std::string etag;
  std::string route;
  std::string dest;
  std::string staging;

  bool isSave() const { return rec.direction == "download"; }
  std::string destination() const {
    std::string f = folder;
    if (f.ends_with('/')) f.pop_back();
    return f + "/" + relative;
  }
};

inline bool isSettled(std::string_view state) {
  return state == "complete" || state == "failed" || state == "skipped";
}

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_TRANSFER_H_
