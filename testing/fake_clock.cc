/*
 * Keeps a wall time, a monotonic time and the pending timers in one State behind a mutex, and
 * moves them on request. The function values it hands out capture the shared pointer to that
 * State, not the FakeClock, so they keep working once the clock object is gone. Advance takes the
 * due timers out under the lock and runs them after releasing it.
 */
#include "testing/fake_clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qmtest {

struct FakeClock::State {
  mutable std::mutex mu;
  TimePoint now;
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  // Pending timers by id, started in id order.
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fire;
  };
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t nextID = 1;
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
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(state_->mu);
    state_->now += d;
    // A negative d takes the wall time back but leaves this reading alone, since a steady clock
    // must not decrease.
    if (d > d.zero()) state_->mono += d;
    // Earliest first, then in the order they were started.
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> order;
    // The map is walked by id and a multimap keeps equal keys in insertion order, so timers due at
    // the same instant run in the order they were started.
    for (const auto& [id, timer] : state_->timers) {
      if (timer.due <= state_->mono) order.emplace(timer.due, id);
    }
    for (const auto& [at, id] : order) {
      due.push_back(std::move(state_->timers[id].fire));
      state_->timers.erase(id);
    }
  }
  // The lock is released by now because a callback may read the clock, start a timer or stop one,
  // and each of these locks the same non-recursive mutex. A timer started by a callback waits for
  // a later Advance, and stopping one already collected here no longer holds it back.
  for (auto& fire : due) fire();
}

void FakeClock::JumpWall(std::chrono::system_clock::duration d) {
  std::lock_guard lock(state_->mu);
  state_->now += d;
}

std::function<FakeClock::TimePoint()> FakeClock::NowFunc() const {
  return [state = state_] {
    std::lock_guard lock(state->mu);
    return state->now;
  };
}

std::chrono::steady_clock::time_point FakeClock::Monotonic() const {
  std::lock_guard lock(state_->mu);
  return state_->mono;
}

std::function<std::chrono::steady_clock::time_point()> FakeClock::MonotonicFunc() const {
  return [state = state_] {
    std::lock_guard lock(state->mu);
    return state->mono;
  };
}

std::function<FakeClock::StopFunc(std::chrono::nanoseconds, std::function<void()>)>
FakeClock::AfterFunc() const {
  return [state = state_](std::chrono::nanoseconds after, std::function<void()> fire) {
    std::lock_guard lock(state->mu);
    const std::uint64_t id = state->nextID++;
    state->timers[id] = State::Timer{state->mono + after, std::move(fire)};
    return StopFunc([state, id] {
      std::lock_guard lock(state->mu);
      // Erasing an id that has fired or was stopped does nothing, and ids are not reused, so a
      // late stop cannot hit another timer.
      state->timers.erase(id);
    });
  };
}

std::size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(state_->mu);
  return state_->timers.size();
}

}  // namespace qmtest
