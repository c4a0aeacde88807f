/*
 * Drives ListFlight with injected reads on real threads: one list read runs on a spawned task
 * while its owner polls for the result. Start takes the context's cancel, the generation and the
 * requests, Poll hands them back with the page, and Finish or Stop ends the flight. The cases
 * cover an idle flight, a refused spawn, a result in time, a late one and a read that is stopped.
 * Latches and contexts fix the order of events, so long timeouts only bound a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"

namespace qm::bridge::sessionsettleread {
namespace {

using namespace std::chrono_literals;

// Runs spawned tasks on threads joined at the end of the test.
class fakeSpawn {
 public:
  // A std::thread destroyed while joinable ends the process. A read that never returns would
  // therefore hang the test here.
  ~fakeSpawn() {
    for (auto& t : threads_) t.join();
  }
  // The returned function keeps a pointer to this object and must not outlive it. With admit false
  // it drops the task unrun.
  ListFlight<int>::Spawn Func(bool admit = true) {
    return [this, admit](std::function<void()> task) {
      if (!admit) return false;
      threads_.emplace_back(std::move(task));
      return true;
    };
  }

 private:
  std::vector<std::thread> threads_;
};

TEST(ListFlightTest, IdlePollAnswersAtOnce) {
  ListFlight<int> flight;
  const auto begin = std::chrono::steady_clock::now();
  // Nothing is in flight, so the 5s must not be waited out; the 1s bound below tells the two
  // apart.
  EXPECT_FALSE(flight.Poll(5s).second);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_FALSE(flight.Active());
  flight.Stop();  // nothing to stop
}

TEST(ListFlightTest, DeliversTheReadWithWhatItStartedWith) {
  fakeSpawn spawn;
  Deps deps;
  std::string searched;
  deps.Read = [&](const base::Context&, const std::string& search) {
    searched = search;
    qm::AgentSessionPage page;
    page.Sessions.resize(2);
    return std::pair{page, qm::Result{}};
  };
  int cancels = 0;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ListFlight<int> flight;
  // The wrapper counts the calls and still cancels ctx, so both effects can be checked after
  // Finish.
  ASSERT_TRUE(flight.Start(ctx, [&, cancel] { ++cancels; cancel(); }, deps, "login", 7,
                           {{3, 30}}, spawn.Func(), nullptr));
  EXPECT_TRUE(flight.Active());
  auto [res, ok] = flight.Poll(10s);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(flight.Active());
  EXPECT_EQ(searched, "login");
  EXPECT_EQ(res.Search, "login");
  EXPECT_EQ(res.Gen, 7u);
  EXPECT_EQ(res.Page.Sessions.size(), 2u);
  EXPECT_EQ(res.Requests, (std::map<std::uint64_t, int>{{3, 30}}));
  EXPECT_EQ(cancels, 0);  // the context lives until Finish
  flight.Finish();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(res.Context.Done());
  flight.Finish();
  EXPECT_EQ(cancels, 1);
}

TEST(ListFlightTest, RefusedSpawnCancelsAndStaysIdle) {
  fakeSpawn spawn;
  int cancels = 0;
  ListFlight<int> flight;
  // The empty Deps are never read from, since the task is refused, yet Start must still use up the
  // cancel it was given.
  EXPECT_FALSE(flight.Start(base::Context::Background(), [&] { ++cancels; }, Deps{}, "", 1, {},
                            spawn.Func(false), nullptr));
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(flight.Active());
  EXPECT_FALSE(flight.Poll(0s).second);
}

TEST(ListFlightTest, ALateResultWakesItsOwnerOnce) {
  fakeSpawn spawn;
  // Holds the read open until both polls have run out, which makes its result late whatever the
  // thread timing.
  std::latch release(1);
  Deps deps;
  deps.Read = [&](const base::Context&, const std::string&) {
    release.wait();
    return std::pair{qm::AgentSessionPage{}, qm::Result{}};
  };
  base::Channel<bool> wake(1);
  ListFlight<int> flight;
  ASSERT_TRUE(flight.Start(base::Context::Background(), nullptr, deps, "", 1, {}, spawn.Func(),
                           &wake));
  EXPECT_FALSE(flight.Poll(20ms).second);
  EXPECT_FALSE(flight.Poll(0ms).second);
  EXPECT_TRUE(flight.Active());
  release.count_down();
  auto [wctx, stop] = base::WithTimeout(base::Context::Background(), 10s);
  EXPECT_TRUE(wake.Receive(wctx).has_value());
  stop();
  EXPECT_TRUE(flight.Poll(0ms).second);
  EXPECT_EQ(wake.Size(), 0u);
}

TEST(ListFlightTest, AResultInTimeWakesNobody) {
  fakeSpawn spawn;
  base::Channel<bool> wake(1);
  ListFlight<int> flight;
  Deps deps;
  deps.Read = [](const base::Context&, const std::string&) {
    return std::pair{qm::AgentSessionPage{}, qm::Result{}};
  };
  ASSERT_TRUE(flight.Start(base::Context::Background(), nullptr, deps, "", 1, {}, spawn.Func(),
                           &wake));
  EXPECT_TRUE(flight.Poll(10s).second);
  EXPECT_EQ(wake.Size(), 0u);
}

TEST(ListFlightTest, StopCancelsARunningReadAndWaitsForIt) {
  fakeSpawn spawn;
  Deps deps;
  std::atomic<bool> ended{false};
  // This read can only end through its context, so seeing ended set right after Stop shows that
  // Stop both canceled it and waited.
  deps.Read = [&](const base::Context& ctx, const std::string&) {
    ctx.WaitDone();
    ended = true;
    qm::Result r;
    r.Err = ctx.Err();
    return std::pair{qm::AgentSessionPage{}, r};
  };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ListFlight<int> flight;
  ASSERT_TRUE(flight.Start(ctx, cancel, deps, "", 1, {}, spawn.Func(), nullptr));
  flight.Stop();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(flight.Active());
  EXPECT_FALSE(flight.Poll(0ms).second);
}

}  // namespace
}  // namespace qm::bridge::sessionsettleread
