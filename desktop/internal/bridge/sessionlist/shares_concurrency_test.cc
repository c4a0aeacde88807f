// The share loop on its own thread with a fake reader: it waits for the
// first status read, reads at most 8 namespaces at once, starts the rest as
// reads finish, and reads nothing while a managed sign-in holds the App.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/sessionlist/shares.h"

namespace qm::sessionlist {
namespace {

using namespace std::chrono_literals;

// Runs the real loop and clock against a reader that parks its calls until Release or the end of
// the context. Parked reads keep their slots, which lets a test count how many the loop starts at
// once. Reader state has its own lock, readMu_, because mu_ plays the App lock.
class ShareLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_ = [this](const base::Context& ctx, const std::string& ns)
        -> base::Expected<qm::SessionShares> {
      // Registered before the lock: a context already ended runs it at once.
      auto wake = ctx.OnDone([this] {
        std::lock_guard l(readMu_);
        readCv_.notify_all();
      });
      std::unique_lock lock(readMu_);
      // Counted and announced before parking, so WaitReads sees reads that have begun, not ones
      // that have ended.
      ++active_;
      maxActive_ = std::max(maxActive_, active_);
      read_.push_back(ns);
      readCv_.notify_all();
      // released_ is not reset, so reads that start after Release return without parking.
      readCv_.wait(lock, [&] { return released_ || ctx.Done(); });
      --active_;
      return qm::SessionShares{};
    };
  }
  void TearDown() override {
    // Cancelled before the join, as the loop and parked reads end only with the context. A test
    // that joined the loop itself leaves nothing joinable.
    cancel_();
    if (loop_.joinable()) loop_.join();
  }

  void Start() {
    loop_ = std::thread([this] {
      shares_.Run(ctx_, ready_, mu_, [this] { return held_; }, reader_,
                  [this] { changed_.fetch_add(1); });
    });
  }
  void Show(const std::vector<std::string>& namespaces) {
    // DecorateLocked needs the App lock, which the loop takes from its own thread.
    std::lock_guard lock(mu_);
    std::vector<qm::AgentSession> rows;
    for (const std::string& ns : namespaces) rows.push_back({.Namespace = ns, .Name = "s"});
    shares_.DecorateLocked(rows, {{"hub", "https://hub", "ada"}}, {});
  }
  bool WaitReads(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(readMu_);
    return readCv_.wait_for(lock, timeout, [&] { return read_.size() >= n; });
  }
  std::size_t Reads() {
    std::lock_guard lock(readMu_);
    return read_.size();
  }
  void Release() {
    std::lock_guard lock(readMu_);
    released_ = true;
    readCv_.notify_all();
  }

  std::pair<base::Context, base::CancelFunc> appCtx_ = base::WithCancel(base::Context());
  base::Context ctx_ = appCtx_.first;
  base::CancelFunc cancel_ = appCtx_.second;
  std::pair<base::Context, base::CancelFunc> readyPair_ = base::WithCancel(base::Context());
  base::Context ready_ = readyPair_.first;
  std::mutex mu_;
  bool held_ = false;  // guarded by mu_
  Shares shares_;
  Shares::Reader reader_;
  std::mutex readMu_;
  std::condition_variable readCv_;
  int active_ = 0;
  int maxActive_ = 0;
  bool released_ = false;
  std::vector<std::string> read_;
  std::atomic<int> changed_{0};
  std::thread loop_;
};

TEST_F(ShareLoopTest, WaitsForTheFirstStatusReadThenReadsEightAtOnce) {
  Show({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"});
  Start();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Reads(), 0u);
  readyPair_.second();
  ASSERT_TRUE(WaitReads(8));
  std::this_thread::sleep_for(50ms);
  // The first eight are parked, so n8 and n9 must still wait for a slot.
  EXPECT_EQ(Reads(), 8u);
  Release();
  ASSERT_TRUE(WaitReads(10));
  {
    std::lock_guard lock(readMu_);
    // Exactly 8 shows both that the limit was reached and that the last two reads did not exceed
    // it.
    EXPECT_EQ(maxActive_, 8);
    EXPECT_EQ(std::set<std::string>(read_.begin(), read_.end()).size(), 10u);
  }
  // A listing lands some time after its read began, so this polls for up to 500 times 10 ms, or 5
  // s.
  for (int i = 0; i < 500 && changed_.load() < 10; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changed_.load(), 10);
  // Nothing is due again within 300 s.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Reads(), 10u);
}

TEST_F(ShareLoopTest, PausedWhileHeldAndWokenAfter) {
  // Released up front, so the one read at the end does not park.
  Release();
  {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  readyPair_.second();
  Start();
  Show({"team"});  // offers a wake: a namespace without a listing
  std::this_thread::sleep_for(100ms);
  // The wake from Show is spent on an empty plan. The loop now sleeps without a time limit, and
  // lifting the hold alone would not rouse it.
  EXPECT_EQ(Reads(), 0u);
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  shares_.Wake();
  ASSERT_TRUE(WaitReads(1));
}

TEST_F(ShareLoopTest, EndsWithItsContextWhileReadsRun) {
  Show({"a", "b"});
  readyPair_.second();
  Start();
  ASSERT_TRUE(WaitReads(2));
  // Ends both parked reads through their context. Run leaves its loop before it takes their
  // results, so changed is not called.
  cancel_();
  loop_.join();
  EXPECT_EQ(changed_.load(), 0);
}

}  // namespace
}  // namespace qm::sessionlist
