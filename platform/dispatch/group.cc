/*
 * Counts outstanding work under a mutex and wakes all waiters when the count drops to zero.
 */
#include "platform/dispatch/group.h"

#include <cassert>

namespace dispatch {

void Group::enter() {
  std::lock_guard lock(mu_);
  ++count_;
}

void Group::leave() {
  std::lock_guard lock(mu_);
  assert(count_ > 0);
  if (--count_ == 0) empty_.notify_all();
}

void Group::wait() {
  std::unique_lock lock(mu_);
  // The count is tested before blocking, so an unused group returns at once.
  empty_.wait(lock, [&] { return count_ == 0; });
}

bool Group::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return empty_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

}  // namespace dispatch
