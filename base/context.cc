#include "base/context.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<SteadyTime> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // Callbacks taken out of `callbacks` and running now, with their threads.
  std::map<std::uint64_t, std::thread::id> running;
  // The deadline timer holds an entry for this context until it ends.
  std::atomic<bool> timed = false;

  ~State();
  void End(const Error& reason);
  void ForgetDeadline();
  void Unregister(std::uint64_t id, bool* removed);
};

void Context::State::End(const Error& reason) {
  std::vector<std::weak_ptr<State>> kids;
  std::map<std::uint64_t, std::function<void()>> to_run;
  {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    err = reason;
    kids.swap(children);
    to_run.swap(callbacks);
    for (const auto& [id, fn] : to_run) running.emplace(id, std::this_thread::get_id());
    cv.notify_all();
  }
  ForgetDeadline();
  for (auto& [id, fn] : to_run) {
    fn();
    std::lock_guard lock(mu);
    running.erase(id);
    cv.notify_all();
  }
  for (auto& weak : kids) {
    if (auto kid = weak.lock()) kid->End(reason);
  }
}

void Context::State::Unregister(std::uint64_t id, bool* removed) {
  std::unique_lock lock(mu);
  if (callbacks.erase(id) > 0) {
    *removed = true;
    return;
  }
  *removed = false;
  auto it = running.find(id);
  // A callback that unregisters itself must not wait for itself.
  if (it == running.end() || it->second == std::this_thread::get_id()) return;
  cv.wait(lock, [&] { return !running.contains(id); });
}

namespace {

// now + d, saturated: callers pass "forever" as a huge duration.
SteadyTime After(std::chrono::nanoseconds d) {
  const auto now = std::chrono::steady_clock::now();
  if (d > SteadyTime::max() - now) return SteadyTime::max();
  return now + d;
}

// Ends contexts at their deadlines. One thread serves the whole process, as a
// language runtime's timer would; entries hold contexts weakly. The thread
// sleeps on a timer descriptor armed for the earliest entry, so scheduling,
// and forgetting a context that ended early or was dropped, re-arms the
// descriptor without waking the thread: most deadlines are never reached,
// and an idle process should not wake for them.
class DeadlineTimer {
 public:
  // Never destroyed: contexts may be dropped, and forget their entries,
  // while the process exits.
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;
    return *timer;
  }

  void Schedule(SteadyTime when, const std::shared_ptr<Context::State>& state) {
    std::lock_guard lock(mu_);
    entries_.emplace(when, Entry{state, state.get()});
    if (when < armed_) ArmLocked(when);
  }

  // Drops the entry of state, scheduled at when, if it is still there.
  void Forget(SteadyTime when, const Context::State* state) {
    std::lock_guard lock(mu_);
    auto [first, last] = entries_.equal_range(when);
    for (auto it = first; it != last; ++it) {
      if (it->second.id == state) {
        entries_.erase(it);
        break;
      }
    }
    // Disarming is left to the thread while it works through due entries;
    // it re-arms when done.
    if (!running_) ArmLocked(entries_.empty() ? SteadyTime::max() : entries_.begin()->first);
  }

 private:
  struct Entry {
    std::weak_ptr<Context::State> state;
    const Context::State* id;  // identifies the entry once state is gone
  };

  // Without a descriptor (the process has none left when the first deadline
  // is set) the thread waits on a condition variable instead, which wakes it
  // at every re-arming.
  DeadlineTimer() : timer_fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    std::thread([this] { Run(); }).detach();
  }

  // steady_clock is CLOCK_MONOTONIC here, so its time points arm the
  // descriptor as they are.
  void ArmLocked(SteadyTime when) {
    if (when == armed_) return;
    armed_ = when;
    if (timer_fd_ < 0) {
      armed_cv_.notify_one();
      return;
    }
    itimerspec spec{};
    if (when != SteadyTime::max()) {
      const auto ns = std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  // Blocks until the armed time; re-arming meanwhile moves that time. May
  // return early: the caller looks for due entries and re-arms.
  void WaitForTheArmedTime() {
    if (timer_fd_ >= 0) {
      std::uint64_t expirations = 0;
      (void)read(timer_fd_, &expirations, sizeof expirations);
      return;
    }
    std::unique_lock lock(mu_);
    const SteadyTime when = armed_;
    if (when == SteadyTime::max()) {
      armed_cv_.wait(lock, [&] { return armed_ != when; });
    } else {
      armed_cv_.wait_until(lock, when, [&] { return armed_ != when; });
    }
  }

  void Run() {
    for (;;) {
      WaitForTheArmedTime();
      std::unique_lock lock(mu_);
      running_ = true;
      while (!entries_.empty() && entries_.begin()->first <= std::chrono::steady_clock::now()) {
        std::shared_ptr<Context::State> state = entries_.begin()->second.state.lock();
        entries_.erase(entries_.begin());
        if (!state) continue;
        lock.unlock();
        state->End(ErrDeadlineExceeded);
        // The last owner may be this thread, and a context leaving forgets
        // its entry under mu_.
        state.reset();
        lock.lock();
      }
      running_ = false;
      armed_ = SteadyTime::max();  // a fired descriptor is disarmed
      ArmLocked(entries_.empty() ? SteadyTime::max() : entries_.begin()->first);
    }
  }

  std::mutex mu_;
  std::multimap<SteadyTime, Entry> entries_;
  SteadyTime armed_ = SteadyTime::max();  // what the descriptor is armed for
  bool running_ = false;                  // the thread is ending due contexts
  std::condition_variable armed_cv_;      // without a descriptor: armed_ moved
  const int timer_fd_;
};

}  // namespace

void Context::State::ForgetDeadline() {
  if (timed.exchange(false)) DeadlineTimer::Get().Forget(*deadline, this);
}

Context::State::~State() { ForgetDeadline(); }

DoneRegistration::DoneRegistration(std::shared_ptr<void> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

DoneRegistration::DoneRegistration(DoneRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Release(); }

bool DoneRegistration::Release() {
  if (!state_) return false;
  auto state = std::static_pointer_cast<Context::State>(std::move(state_));
  state_.reset();
  bool removed = false;
  state->Unregister(id_, &removed);
  return removed;
}

Context::Context() = default;

Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline -
                                                              std::chrono::steady_clock::now());
}

bool Context::Wait(std::chrono::nanoseconds d) const {
  const auto until = After(d);
  if (!state_) {
    std::this_thread::sleep_until(until);
    return true;
  }
  std::unique_lock lock(state_->mu);
  return !state_->cv.wait_until(lock, until, [&] { return state_->done; });
}

void Context::WaitDone() const {
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

DoneRegistration Context::OnDone(std::function<void()> callback) const {
  if (!state_) return {};
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return DoneRegistration(state_, id);
    }
  }
  callback();
  return {};
}

namespace {

std::pair<Context, CancelFunc> Derive(
    const std::shared_ptr<Context::State>& parent, std::shared_ptr<Context::State> child,
    const std::function<Context(std::shared_ptr<Context::State>)>& wrap) {
  std::weak_ptr<Context::State> weak = child;
  CancelFunc cancel = [weak] {
    if (auto state = weak.lock()) state->End(ErrCanceled);
  };
  if (parent) {
    std::optional<Error> parent_err;
    {
      std::lock_guard lock(parent->mu);
      if (parent->done) {
        parent_err = parent->err;
      } else {
        std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
        parent->children.push_back(weak);
      }
    }
    if (parent_err) child->End(*parent_err);
  }
  return {wrap(std::move(child)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = std::make_shared<Context::State>();
  if (parent.state_) {
    std::lock_guard lock(parent.state_->mu);
    child->deadline = parent.state_->deadline;
  }
  return Derive(parent.state_, std::move(child),
                [](std::shared_ptr<Context::State> s) { return Context(std::move(s)); });
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto parent_deadline = parent.Deadline();
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);
  auto child = std::make_shared<Context::State>();
  child->deadline = deadline;
  std::weak_ptr<Context::State> weak = child;
  const bool passed = deadline <= std::chrono::steady_clock::now();
  // Scheduled before the parent can end the child, so that ending forgets
  // the entry.
  if (!passed) {
    child->timed = true;
    DeadlineTimer::Get().Schedule(deadline, child);
  }
  auto result = Derive(parent.state_, std::move(child),
                       [](std::shared_ptr<Context::State> s) { return Context(std::move(s)); });
  if (passed) {
    if (auto state = weak.lock()) state->End(ErrDeadlineExceeded);
  }
  return result;
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, After(timeout));
}

}  // namespace base
