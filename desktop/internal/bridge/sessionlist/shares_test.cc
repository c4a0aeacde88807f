// The share listing state without the loop's thread: planning reads,
// taking results, and what the accounts and the shown namespaces do to it.
#include "desktop/internal/bridge/sessionlist/shares.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qm::sessionlist {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Only the namespace matters to the listing state; the shared name s is filler.
std::vector<qm::AgentSession> rowsIn(const std::vector<std::string>& namespaces) {
  std::vector<qm::AgentSession> rows;
  for (const std::string& ns : namespaces) rows.push_back({.Namespace = ns, .Name = "s"});
  return rows;
}

std::vector<std::string> namesOf(const std::vector<shareCheck>& checks) {
  std::vector<std::string> out;
  for (const shareCheck& c : checks) out.push_back(c.ns);
  return out;
}

// Drives the state from the test's own thread: Due and Apply stand in for the loop's planning and
// landing steps, and now_ moves only when a test moves it. That makes deadlines exact and lets a
// test land results in an order of its choice.
class SharesTest : public ::testing::Test {
 protected:
  void Show(const std::vector<std::string>& namespaces,
            std::vector<sessionShareAccount> accounts = {{"hub", "https://hub", "ada"}}) {
    std::lock_guard lock(mu_);
    rows_ = rowsIn(namespaces);
    shares_.DecorateLocked(rows_, accounts, users_);
  }
  // The caller names the reads in flight, which Run would otherwise track.
  std::pair<std::vector<shareCheck>, std::optional<Time>> Due(std::set<std::string> active = {}) {
    return shares_.dueChecks(mu_, active, held_);
  }
  bool Apply(const shareCheck& c, Time started, bool ok = true) {
    // An absent listing is what the loop hands over for a failed read.
    return shares_.applyResult(base::Context(), mu_, held_, c, started,
                               ok ? std::optional(qm::SessionShares{}) : std::nullopt);
  }
  // The status of ns's row among the rows shown now.
  std::string StatusOf(const std::string& ns) {
    std::lock_guard lock(mu_);
    std::vector<qm::AgentSession> rows = rows_;
    // Decorating also updates the scope, so accounts_ must equal the accounts of the last Show;
    // otherwise asking for a status would itself drop the listings.
    shares_.DecorateLocked(rows, accounts_, users_);
    for (const qm::AgentSession& r : rows) {
      if (r.Namespace == ns) return r.ShareStatus;
    }
    return "not shown";
  }

  Time now_ = Time{} + 1000h;
  std::mutex mu_;
  bool isHeld_ = false;
  std::function<bool()> held_ = [this] { return isHeld_; };
  Shares shares_{[this] { return now_; }};
  std::vector<qm::AgentSession> rows_;
  std::vector<sessionShareAccount> accounts_ = {{"hub", "https://hub", "ada"}};
  std::vector<std::string> users_ = {"ada"};
};

TEST_F(SharesTest, AtMostEightReadsAtOnceInNamespaceOrder) {
  // Ten names and one empty namespace, which is left out. Sorted by name and cut to 8, the plan
  // ends at n7.
  Show({"n9", "n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", ""});
  auto [due, next] = Due();
  EXPECT_THAT(namesOf(due), ElementsAre("n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"));
  // Nothing has been read, so there is no later check to wait for.
  EXPECT_FALSE(next.has_value());
  EXPECT_THAT(namesOf(Due({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"}).first), ElementsAre());
  // As two reads finish, the other two start.
  EXPECT_THAT(namesOf(Due({"n2", "n3", "n4", "n5", "n6", "n7"}).first),
              ElementsAre("n0", "n1"));
  EXPECT_THAT(namesOf(Due({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"}).first),
              ElementsAre());
}

TEST_F(SharesTest, PendingUnavailableAndReadAgainAfter300s) {
  Show({"team", "ops"});
  EXPECT_EQ(StatusOf("team"), "pending");
  auto [due, next] = Due();
  ASSERT_THAT(namesOf(due), ElementsAre("ops", "team"));
  const Time started = now_;
  now_ += 2s;
  // The plan is in name order, so index 1 is team and index 0 is ops.
  EXPECT_TRUE(Apply(due[1], started));
  // A failure counts as a change too: the shown row goes from pending to unavailable.
  EXPECT_TRUE(Apply(due[0], started + 1s, false));
  EXPECT_EQ(StatusOf("team"), "");
  EXPECT_EQ(StatusOf("ops"), "unavailable");

  auto [none, wait] = Due();
  EXPECT_TRUE(none.empty());
  // The checks fall at 300 s for team and 301 s for ops, and the earlier one is returned.
  EXPECT_EQ(wait, started + 300s);
  // At 301 s both are due, because a deadline equal to the present time counts.
  now_ = started + 301s;
  auto [again, _] = Due();
  // The earlier deadline goes first.
  ASSERT_THAT(namesOf(again), ElementsAre("team", "ops"));
  EXPECT_EQ(again[0].deadline, started + 300s);
}

TEST_F(SharesTest, AnAccountChangeReadsEverythingAgainAndDropsOldResults) {
  Show({"team"});
  auto [due, _] = Due();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(Apply(due[0], now_));
  EXPECT_EQ(StatusOf("team"), "");
  auto [planned, __] = Due();  // nothing is due yet
  EXPECT_TRUE(planned.empty());

  // Added to the member as well, so that StatusOf decorates with the new set.
  accounts_.push_back({"lab", "https://lab", "ada"});
  Show({"team"}, accounts_);
  EXPECT_EQ(StatusOf("team"), "pending");
  // A read planned before the change lands nowhere.
  EXPECT_FALSE(Apply(due[0], now_));
  EXPECT_EQ(StatusOf("team"), "pending");
  auto [fresh, ___] = Due();
  ASSERT_EQ(fresh.size(), 1u);
  // The change dropped the check times too, which makes this a first read again.
  EXPECT_FALSE(fresh[0].deadline.has_value());
  EXPECT_TRUE(Apply(fresh[0], now_));
  EXPECT_EQ(StatusOf("team"), "");
}

TEST_F(SharesTest, NothingIsPlannedOrTakenWhileTheAppIsHeld) {
  Show({"team"});
  auto [due, _] = Due();
  ASSERT_EQ(due.size(), 1u);
  isHeld_ = true;
  EXPECT_TRUE(Due().first.empty());
  // The refused result leaves no check time, so team is due as soon as the hold ends.
  EXPECT_FALSE(Apply(due[0], now_));
  isHeld_ = false;
  EXPECT_EQ(namesOf(Due().first), std::vector<std::string>{"team"});
}

TEST_F(SharesTest, AHiddenNamespaceKeepsItsListingUntilItsNextCheck) {
  Show({"team"});
  auto [due, _] = Due();
  EXPECT_TRUE(Apply(due[0], now_));
  Show({"ops"});
  // Its result is stored but no shown row needs a redraw.
  auto [opsDue, next] = Due();
  EXPECT_THAT(namesOf(opsDue), ElementsAre("ops"));
  // The hidden team still supplies a time, the moment its listing is to be dropped.
  EXPECT_EQ(next, now_ + 300s);
  // The generation is the current one, so false comes only from team not being shown.
  EXPECT_FALSE(Apply(shareCheck{.ns = "team", .generation = opsDue[0].generation}, now_));
  Show({"team"});
  EXPECT_EQ(StatusOf("team"), "");
  Show({"ops"});
  now_ += 301s;
  // The planning pass is what drops the expired listing; decorating alone does not look at check
  // times.
  Due();
  Show({"team"});
  EXPECT_EQ(StatusOf("team"), "pending");
}

}  // namespace
}  // namespace qm::sessionlist
