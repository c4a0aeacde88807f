// A wall clock that tests set and move by hand, for components that take a
// Now function value.
//
//   qmtest::FakeClock clock;  // starts at 2024-01-02 03:04:05 UTC
//   Cache cache(clock.NowFunc());
//   clock.Advance(std::chrono::minutes(5));
//   EXPECT_TRUE(cache.Expired());
//
// Time only moves when the test moves it. NowFunc's function shares the
// clock's state, so it stays valid (and keeps following Set and Advance)
// even if the component outlives the FakeClock object.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_FAKE_CLOCK_H_
#define TESTING_FAKE_CLOCK_H_

#include <chrono>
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

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qmtest

#endif  // TESTING_FAKE_CLOCK_H_
