// A typed queue between tasks, for the few places that really hand values
// from one task to another (event streams, watch frames).
//
//   base::Channel<Event> events(16);       // at most 16 waiting values
//   events.Send(ctx, Event{...});          // blocks while full
//   while (auto e = events.Receive(ctx)) Handle(*e);  // ends when closed and drained
//   auto e = events.ReceiveUntil(ctx, steady_clock::now() + 2s);  // or gives up then
//
// Thread-safety: every method may be called from any thread.
#ifndef BASE_CHANNEL_H_
#define BASE_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace base {

template <class T>
class Channel {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  // REQUIRES: capacity >= 1.
  explicit Channel(std::size_t capacity = kUnbounded) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues value, waiting while the channel is full. False when the channel
  // is closed or ctx ends first; the value is then dropped.
  bool Send(const Context& ctx, T value) {
    auto wake = ctx.OnDone([this] { Notify(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || queue_.size() < capacity_ || ctx.Done(); });
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Queues value unless the channel is full or closed.
  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // The next value; nothing once the channel is closed and drained, or when
  // ctx ends first.
  std::optional<T> Receive(const Context& ctx) {
    auto wake = ctx.OnDone([this] { Notify(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_ || ctx.Done(); });
    return PopLocked();
  }

  // The next value, as Receive, or nothing once until has passed. The wait
  // keeps its own time, so a wait that runs out wakes only its caller.
  std::optional<T> ReceiveUntil(const Context& ctx, SteadyTime until) {
    auto wake = ctx.OnDone([this] { Notify(); });
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, until, [&] { return !queue_.empty() || closed_ || ctx.Done(); });
    return PopLocked();
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  // Refuses further values; the queued ones can still be received.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  std::optional<T> PopLocked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    cv_.notify_all();
    return value;
  }

  void Notify() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace base

#endif  // BASE_CHANNEL_H_
