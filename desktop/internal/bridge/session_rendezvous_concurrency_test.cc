// The meeting of a sent input's answer and its settle id: the receipt is
// recorded once, whichever comes first, and never without a settle.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/session_settle.h"

namespace qm::bridge {
namespace {

struct receipt {
  std::uint64_t settle;
  std::int64_t input;
  bool accepted;
  bool operator==(const receipt&) const = default;
};

// Collects what the rendezvous records. The mutex is needed because in the race test either thread
// may be the one that runs the callback.
class recorder {
 public:
  // The callback captures this, so the recorder must outlive the rendezvous; the tests declare it
  // first.
  inputRendezvous::Record Func() {
    return [this](std::uint64_t settle, std::int64_t input, bool accepted) {
      std::lock_guard lock(mu_);
      got_.push_back({settle, input, accepted});
    };
  }
  std::vector<receipt> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<receipt> got_;
};

TEST(InputRendezvousTest, EitherOrderRecordsOnce) {
  struct Case {
    const char* what;
    bool answerFirst;
    std::uint64_t settle;
    std::vector<receipt> want;
  };
  const Case cases[] = {
      {"answer, then settle", true, 9, {{9, 7, true}}},
      {"settle, then answer", false, 9, {{9, 7, true}}},
      {"no settle registered", true, 0, {}},
      {"no settle registered, answer last", false, 0, {}},
  };
  for (const Case& c : cases) {
    recorder rec;
    inputRendezvous meet(rec.Func());
    if (c.answerFirst) meet.Observed(7, true);
    // A start that returns 0 means no settle id exists, so neither order may record a receipt.
    meet.Settle([&] { return c.settle; });
    if (!c.answerFirst) meet.Observed(7, true);
    EXPECT_EQ(rec.Got(), c.want) << c.what;
  }
}

TEST(InputRendezvousTest, ARaceStillRecordsExactlyOnce) {
  // One round may happen to run in a fixed order; many rounds give both orders a chance.
  for (int round = 0; round < 200; ++round) {
    recorder rec;
    inputRendezvous meet(rec.Func());
    // Each thread waits here for the other, so Observed and Settle begin close together.
    std::latch go(2);
    std::thread answer([&] {
      go.arrive_and_wait();
      meet.Observed(3, false);
    });
    go.arrive_and_wait();
    meet.Settle([] { return std::uint64_t{5}; });
    // Joined before the receipts are read, since Observed may be the call that records.
    answer.join();
    ASSERT_EQ(rec.Got(), (std::vector<receipt>{{5, 3, false}})) << "round " << round;
  }
}

}  // namespace
}  // namespace qm::bridge
