#include "testing/fake_clock.h"

#include <mutex>

namespace qmtest {

struct FakeClock::State {
  mutable std::mutex mu;
  TimePoint now;
};

FakeClock::TimePoint FakeClock::DefaultStart() {
  using namespace std::chrono;
  return sys_days(year(2024) / January / 2) + hours(3) + minutes(4) + seconds(5);
}

FakeClock::FakeClock(TimePoint start) : state_(std::make_shared<State>()) { state_->now = start; }

FakeClock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard lock(state_->mu);
  state_->now = t;
}

void FakeClock::Advance(std::chrono::system_clock::duration d) {
  std::lock_guard lock(state_->mu);
  state_->now += d;
}

std::function<FakeClock::TimePoint()> FakeClock::NowFunc() const {
  return [state = state_] {
    std::lock_guard lock(state->mu);
    return state->now;
  };
}

}  // namespace qmtest
