#include "base/context.h"

#include <algorithm>
#include <condition_variable>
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

  void End(const Error& reason);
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
// language runtime's timer would; entries hold contexts weakly, so a context
// dropped before its deadline costs nothing but its entry.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Schedule(SteadyTime when, std::weak_ptr<Context::State> state) {
    std::lock_guard lock(mu_);
    const bool earliest = entries_.empty() || when < entries_.begin()->first;
    entries_.emplace(when, std::move(state));
    if (earliest) cv_.notify_one();
  }

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~DeadlineTimer() {
    thread_.request_stop();
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
  }

  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (entries_.empty()) {
        cv_.wait(lock, stop, [&] { return !entries_.empty(); });
        continue;
      }
      auto first = entries_.begin();
      if (const SteadyTime when = first->first; std::chrono::steady_clock::now() < when) {
        // Wake early only for an entry due before the one waited for.
        cv_.wait_until(lock, stop, when, [&] { return entries_.begin()->first < when; });
        continue;
      }
      auto state = first->second.lock();
      entries_.erase(first);
      if (!state) continue;
      lock.unlock();
      state->End(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<SteadyTime, std::weak_ptr<Context::State>> entries_;
  std::jthread thread_;  // last: started after the fields it uses
};

}  // namespace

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

std::pair<Context, CancelFunc> Derive(const std::shared_ptr<Context::State>& parent,
                                      std::shared_ptr<Context::State> child,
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
  auto result = Derive(parent.state_, std::move(child),
                       [](std::shared_ptr<Context::State> s) { return Context(std::move(s)); });
  if (deadline <= std::chrono::steady_clock::now()) {
    if (auto state = weak.lock()) state->End(ErrDeadlineExceeded);
  } else {
    DeadlineTimer::Get().Schedule(deadline, weak);
  }
  return result;
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, After(timeout));
}

}  // namespace base
