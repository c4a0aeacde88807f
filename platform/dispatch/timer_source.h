// A timer source: fires its handler on a queue at a deadline, and then again
// at a fixed interval when asked to repeat.
//
//   dispatch::TimerSource wake(dispatch::MainQueue());
//   wake.setEventHandler([] { CheckForWake(); });
//   wake.schedule(dispatch::Clock::now() + 5s, /*repeating=*/5s, /*leeway=*/1s);
//   wake.resume();
//   ...
//   wake.cancel();  // no handler starts after this
//
// The leeway says how late the handler may run; Linux timers fire at their
// deadline, so the leeway is kept only as the caller's statement and never
// makes a timer later.
//
// A source does nothing until resume(); schedule() may be called again at any
// time and replaces the earlier schedule. cancel() is final. Destroying the
// source cancels it.
//
// REQUIRES: the source goes before its queue.
//
// Thread-safety: every method may be called from any thread. A handler that is
// running when cancel() is called on another thread may finish after it
// returns; called on the source's queue, cancel() is immediate.
#ifndef PLATFORM_DISPATCH_TIMER_SOURCE_H_
#define PLATFORM_DISPATCH_TIMER_SOURCE_H_

#include <memory>
#include <optional>

#include "platform/dispatch/queue.h"

namespace dispatch {

class TimerSource {
 public:
  explicit TimerSource(Queue& queue);
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;
  ~TimerSource();

  void setEventHandler(Work handler);
  void schedule(Clock::time_point deadline, std::optional<Clock::duration> repeating = std::nullopt,
                Clock::duration leeway = Clock::duration::zero());
  void resume();
  void cancel();

  Clock::duration leeway() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_TIMER_SOURCE_H_
