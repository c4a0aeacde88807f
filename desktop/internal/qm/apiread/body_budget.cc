/*
 * Keeps count of bytes and allocates nothing: a Hold records what one read took from its
 * BodyBudget, and its destructor returns it. held_ and waiting_ change only under mu_, and held_
 * never passes total_, so total_ - held_ cannot wrap. Returned bytes wake the reads blocked in
 * Reserve.
 */
#include "desktop/internal/qm/apiread/body_budget.h"

#include <utility>

namespace qm::apiread {

// The source is left without a budget, so the bytes are returned once, by the new owner.
BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->giveBack(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

BodyBudget::Hold::~Hold() {
  if (budget_) budget_->giveBack(bytes_);
}

bool BodyBudget::Hold::Grow(std::size_t bytes) {
  if (!budget_ || !budget_->tryTake(bytes)) return false;
  bytes_ += bytes;
  return true;
}

base::Expected<BodyBudget::Hold> BodyBudget::Reserve(const base::Context& ctx, std::size_t bytes) {
  if (bytes > total_) return base::Fail(errNoRoomForBody);
  // Registered before the lock is taken: on an ended context the callback
  // runs at once, on this thread.
  base::DoneRegistration woken = ctx.OnDone([this] {
    // Taking mu_ keeps the wake-up from falling between a waiter's test of ctx and its sleep,
    // where it would be lost.
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  ++waiting_;
  changed_.wait(lock, [&] { return total_ - held_ >= bytes || ctx.Done(); });
  --waiting_;
  // Room is tested rather than ctx, so a read that finds room still gets its hold even if ctx has
  // ended meanwhile.
  if (total_ - held_ < bytes) {
    return base::Fail(base::Error(errNoRoomForBody.Text(), ctx.Err().value_or(base::ErrCanceled))
                          .Also(errNoRoomForBody));
  }
  held_ += bytes;
  return Hold(this, bytes);
}

bool BodyBudget::tryTake(std::size_t bytes) {
  std::lock_guard lock(mu_);
  if (total_ - held_ < bytes) return false;
  held_ += bytes;
  return true;
}

void BodyBudget::giveBack(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  // All are woken because waiters ask for different sizes, and a single one woken might still not
  // fit.
  changed_.notify_all();
}

std::size_t BodyBudget::Held() {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t BodyBudget::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

BodyBudget& SharedBodyBudget() {
  static BodyBudget budget(maxBodiesHeld);
  return budget;
}

}  // namespace qm::apiread
