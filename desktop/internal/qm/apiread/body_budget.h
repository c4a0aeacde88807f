// The memory that answer bodies being read from the daemon may hold
// together. Each answer is bounded on its own (maxBody); this bounds their
// sum, so that a daemon answering many reads at once with large bodies
// cannot push the app far past its normal size.
//
//   base::Expected<BodyBudget::Hold> held = budget.Reserve(ctx, length);  // waits for room
//   if (!held) return Lost(held.error());       // errNoRoomForBody, or ctx's end
//   ...
//   if (!held->Grow(more)) return Lost(...);    // never waits
//
// A body of announced length reserves it whole before it is read, and
// waits (as long as ctx allows) for the room other reads give back. A body
// whose length is not announced grows its hold as it arrives and is cut
// off with errNoRoomForBody the moment the sum would pass the total: a read
// that already holds memory never waits for another's, so two reads cannot
// wait on each other.
//
// The application's reads share SharedBodyBudget(); tests hand their own
// to the exchange.
//
// Thread-safety: every method may be called from any thread; a Hold is used
// by one thread at a time.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_BODY_BUDGET_H_
#define DESKTOP_INTERNAL_QM_APIREAD_BODY_BUDGET_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace qm::apiread {

// The answer bodies being read at once would hold more than their budget.
inline const base::Error errNoRoomForBody{
    "the answers being read from the daemon at once would hold more than the app allows"};

// What the application's reads may hold together: two answers of the
// largest size.
inline constexpr std::size_t maxBodiesHeld = 134217728;

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Bytes one read holds; given back when it is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    // Adds bytes to the hold when they fit now; false, holding what it
    // held, when they do not.
    bool Grow(std::size_t bytes);
    std::size_t Bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Hold(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // A hold of bytes, waiting until they fit. Fails with errNoRoomForBody at
  // once when bytes alone pass the total, and with it joined to ctx's end
  // when ctx ends first.
  base::Expected<Hold> Reserve(const base::Context& ctx, std::size_t bytes);

  std::size_t Total() const { return total_; }
  // Bytes held now.
  std::size_t Held();
  // Reads waiting in Reserve now.
  std::size_t Waiting();

 private:
  bool tryTake(std::size_t bytes);
  void giveBack(std::size_t bytes);

  const std::size_t total_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::size_t waiting_ = 0;
};

// The budget every daemon read of the application shares.
BodyBudget& SharedBodyBudget();

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_BODY_BUDGET_H_
