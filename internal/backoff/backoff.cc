/*
 * Produces one delay per retry from a normalised policy and a count of attempts. Next derives the
 * cap from that count, draws a delay through the custom jitter or FullJitter, and then raises the
 * count; Sleep hands the delay to the context to wait out. The count is never reset, so a new
 * series of retries needs a new Backoff.
 */
#include "internal/backoff/backoff.h"

#include <algorithm>
#include <random>
#include <utility>

namespace qm::backoff {

using std::chrono::nanoseconds;

Option WithJitter(Jitter jitter) {
  return [jitter = std::move(jitter)](Backoff& b) { b.jitter_ = jitter; };
}

nanoseconds FullJitter(nanoseconds capped, std::mt19937_64& rng) {
  if (capped <= nanoseconds::zero()) return nanoseconds::zero();
  std::uniform_int_distribution<nanoseconds::rep> draw(0, capped.count());
  return nanoseconds(draw(rng));
}

Backoff::Backoff(Policy p) : rng_(std::random_device{}()) {
  if (p.Base <= nanoseconds::zero()) p.Base = defaultBase;
  if (p.Max <= nanoseconds::zero()) p.Max = defaultMax;
  // Runs after the defaults are filled in, so a Base of 40s with no Max gets 30s first and is then
  // raised to 40s.
  if (p.Max < p.Base) p.Max = p.Base;
  policy_ = p;
}

Backoff New(Policy p, std::vector<Option> options) {
  Backoff b(p);
  for (const Option& option : options) {
    if (option) option(b);
  }
  return b;
}

nanoseconds Backoff::capped() const {
  nanoseconds d = policy_.Base;
  // Stops at Max before a doubling could pass the largest duration, so a
  // long run of retries never overflows.
  for (std::uint64_t i = 0; i < attempt_ && d < policy_.Max; ++i) {
    // Subtracting instead of doubling keeps the test itself in range: at 16s with a Max of 30s, 16
    // is at least 14, so the cap becomes 30s.
    d = d >= policy_.Max - d ? policy_.Max : d * 2;
  }
  return std::min(d, policy_.Max);
}

nanoseconds Backoff::Next() {
  const nanoseconds cap = capped();
  const nanoseconds d = jitter_ ? jitter_(cap) : FullJitter(cap, rng_);
  ++attempt_;
  return d;
}

bool Backoff::Sleep(const base::Context& ctx) {
  if (ctx.Done()) return false;
  return ctx.Wait(Next());
}

}  // namespace qm::backoff
