// Cancellation and deadlines for blocking work.
//
// A Context is a cheap, copyable handle on a cancellation state shared with
// its copies. Children end when their parent ends; a deadline ends a context
// on its own. Every blocking call takes one and gives up when it ends:
//
//   auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(15));
//   base::Defer end(cancel);
//   auto reg = ctx.OnDone([&] { socket.Interrupt(); });  // breaks a blocked read
//   if (!ctx.Wait(std::chrono::milliseconds(100))) return *ctx.Err();
//
// Deadlines follow the steady clock: they measure real waiting, which a fake
// wall clock must not shorten.
//
// Thread-safety: every method may be called from any thread.
#ifndef BASE_CONTEXT_H_
#define BASE_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

// Err() of a context ended by its cancel function (or its parent's).
inline const Error ErrCanceled{"context canceled"};
// Err() of a context ended by its deadline.
inline const Error ErrDeadlineExceeded{"context deadline exceeded"};

using SteadyTime = std::chrono::steady_clock::time_point;
using CancelFunc = std::function<void()>;

class Context;

// Keeps an OnDone callback registered; destroying it unregisters the callback
// and, if the callback is running on another thread, waits for it to return,
// so whatever the callback touches may be freed right after.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&& other) noexcept;
  DoneRegistration& operator=(DoneRegistration&& other) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();

  // Unregisters now; true when the callback had not run (and now never will).
  bool Release();

 private:
  friend class Context;
  DoneRegistration(std::shared_ptr<void> state, std::uint64_t id);
  std::shared_ptr<void> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never ends, has no deadline.
  Context();
  static Context Background() { return Context(); }

  // True once the context has ended.
  bool Done() const;
  // Why it ended (ErrCanceled or ErrDeadlineExceeded), or nothing while alive.
  std::optional<Error> Err() const;
  // The moment the context ends by itself, if any.
  std::optional<SteadyTime> Deadline() const;
  // Time left until the deadline (zero or less once passed), if any.
  std::optional<std::chrono::nanoseconds> Remaining() const;

  // Waits for d to pass: true when it passed, false when the context ended first.
  bool Wait(std::chrono::nanoseconds d) const;
  // Blocks until the context ends. Never returns for the background context.
  void WaitDone() const;

  // Runs callback once when the context ends, on the thread that ends it (the
  // caller's own thread when it has ended already). The callback must not
  // block; it may break off blocking work, kill a process or signal a waiter.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> callback) const;

  struct State;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;  // null for the background context
};

// A child that ends when cancel is called or when parent ends. Call cancel
// once the work is done, to free what the parent holds for the child.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at deadline (or at the parent's, if earlier).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

// Runs a function when the scope ends: `Defer end(cancel);`.
class Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace base

#endif  // BASE_CONTEXT_H_
