// A wall clock that tests set and move by hand, for components that take a
// Now function value.
//
//   qmtest::FakeClock clock;  // starts at 2024-01-02 03:04:05 UTC
//   Cache cache(clock.NowFunc());
//   clock.Advance(std::chrono::minutes(5));
//   EXPECT_TRUE(cache.Expired());
//
// Beside the wall clock it keeps a monotonic reading and one-shot timers
// on it: Advance moves both clocks and runs, on the calling thread, every
// timer that comes due; JumpWall moves the wall clock alone, as a clock
// adjustment does.
//
//   auto stop = clock.AfterFunc()(std::chrono::seconds(1), [&] { fired = true; });
//   clock.Advance(std::chrono::seconds(1));  // fired is now true
//
// Time only moves when the test moves it. NowFunc's function shares the
// clock's state, so it stays valid (and keeps following Set and Advance)
// even if the component outlives the FakeClock object.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_FAKE_CLOCK_H_
#define TESTING_FAKE_CLOCK_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qmtest {

class FakeClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The default start, a fixed moment so that results do not depend on the day.
  static TimePoint DefaultStart();

  FakeClock() : FakeClock(DefaultStart()) {}
  explicit FakeClock(TimePoint start);

  TimePoint Now() const;
  void Set(TimePoint t);
  // Moves the clock by d (backwards when d is negative, as a real wall clock
  // may after an adjustment).
  void Advance(std::chrono::system_clock::duration d);

  // Now as a function value.
  std::function<TimePoint()> NowFunc() const;

  // The monotonic reading: starts at an arbitrary point and only moves
  // forward with Advance.
  std::chrono::steady_clock::time_point Monotonic() const;
  std::function<std::chrono::steady_clock::time_point()> MonotonicFunc() const;
  // Moves the wall clock by d without touching the monotonic reading.
  void JumpWall(std::chrono::system_clock::duration d);
  // Starts a timer that runs fire once the monotonic reading has moved by
  // after; answers the function that stops it. A timer due at once runs on
  // the next Advance (of any length, zero included).
  using StopFunc = std::function<void()>;
  std::function<StopFunc(std::chrono::nanoseconds, std::function<void()>)> AfterFunc() const;
  // Timers started and neither fired nor stopped.
  std::size_t PendingTimers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qmtest

#endif  // TESTING_FAKE_CLOCK_H_
