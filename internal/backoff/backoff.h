// Capped exponential back-off with full jitter, for retried writes.
//
// A Backoff hands out one delay per retry: the cap doubles from Policy::Base
// up to Policy::Max, and each delay is drawn uniformly from zero to that cap,
// so that clients retrying the same conflict spread out instead of colliding
// again in step:
//
//   auto b = qm::backoff::New({.Base = std::chrono::milliseconds(2),
//                              .Max = std::chrono::milliseconds(50)});
//   for (;;) {
//     if (TryWrite()) break;
//     if (!b.Sleep(ctx)) return *ctx.Err();
//   }
//
// Tests replace the random draw with WithJitter to make delays predictable.
//
// Thread-safety: a Backoff belongs to one task; it is not safe to share
// between threads without a lock. Copies are independent.
#ifndef INTERNAL_BACKOFF_BACKOFF_H_
#define INTERNAL_BACKOFF_BACKOFF_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "base/context.h"

namespace qm::backoff {

inline constexpr std::chrono::nanoseconds defaultBase = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds defaultMax = std::chrono::seconds(30);

// The first delay's cap and the largest cap. Zero or negative fields take
// the defaults; a Max below Base is raised to Base.
struct Policy {
  std::chrono::nanoseconds Base{0};
  std::chrono::nanoseconds Max{0};
};

// Draws the delay actually waited from the capped delay of an attempt.
using Jitter = std::function<std::chrono::nanoseconds(std::chrono::nanoseconds capped)>;

class Backoff;

// Adjusts a new Backoff after the defaults are set.
using Option = std::function<void(Backoff&)>;

// Replaces the random draw, e.g. with the identity to wait the full cap.
Option WithJitter(Jitter jitter);

// Full jitter: zero for a capped delay of zero or less, otherwise a uniform
// whole number of nanoseconds in [0, capped], both ends included.
std::chrono::nanoseconds FullJitter(std::chrono::nanoseconds capped, std::mt19937_64& rng);

class Backoff {
 public:
  // The next delay; counts an attempt.
  std::chrono::nanoseconds Next();

  // Waits for the next delay: true once it has passed, false when ctx ends
  // first. A ctx that has already ended gives false without counting an
  // attempt.
  bool Sleep(const base::Context& ctx);

  // The policy after normalising.
  const Policy& policy() const { return policy_; }

 private:
  friend Backoff New(Policy p, std::vector<Option> options);
  friend Option WithJitter(Jitter jitter);

  explicit Backoff(Policy p);

  // The cap of the current attempt: Base doubled once per earlier attempt,
  // never above Max.
  std::chrono::nanoseconds capped() const;

  Policy policy_;
  std::uint64_t attempt_ = 0;
  Jitter jitter_;  // empty: FullJitter over rng_
  std::mt19937_64 rng_;
};

Backoff New(Policy p, std::vector<Option> options);

// New(p), New(p, WithJitter(f)), ...: options run in the order given.
template <class... Opts>
requires(std::convertible_to<Opts, Option>&&...) Backoff New(Policy p, Opts&&... options) {
  std::vector<Option> list;
  list.reserve(sizeof...(options));
  (list.emplace_back(std::forward<Opts>(options)), ...);
  return New(p, std::move(list));
}

}  // namespace qm::backoff

#endif  // INTERNAL_BACKOFF_BACKOFF_H_
