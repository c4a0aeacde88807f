/*
 * Tests the clock line, the write to a closed stream, and the push, retry and wake logic against a
 * guest service on port 5 that records what it reads. The fixture makes, uses and destroys the
 * clock on main_, while the service stores its lines under a mutex, so results are read through
 * the helper log and Lines(). Intervals of 10 ms and a fixed time keep the runs short and the
 * expected text exact.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "vmhelper/process/guest_clock.h"
#include "vmhelper/process/machine_test_util.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

TEST(ClockLineTest, SecondsDotNineDigitsOfNanoseconds) {
  EXPECT_EQ(clockLine({0, 0}), "0.000000000\n");
  EXPECT_EQ(clockLine({1700000000, 5}), "1700000000.000000005\n");
  EXPECT_EQ(clockLine({1700000000, 999999999}), "1700000000.999999999\n");
}

TEST(ClockLineTest, AStreamTheGuestClosedFailsTheAttempt) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  base::UniqueFd ours(fds[0]), peer(fds[1]);
  // The peer is still open, so the line fits in the socket's buffer though nobody reads it. After
  // the reset the same write fails with EPIPE.
  EXPECT_EQ(sendClockLine(ours.get(), "1.000000000\n"), std::nullopt);
  peer.Reset();
  EXPECT_EQ(sendClockLine(ours.get(), "1.000000000\n"), "Broken pipe");
}

TEST(SleptNanosTest, NeverNegative) { EXPECT_GE(sleptNanos(), 0); }

class GuestClockTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The service's threads may outlive the test: they hold what they write to.
    guest_->serve(5, [seen = seen_](base::UniqueFd fd) {
      std::string line = ReadAll(fd.get());
      std::lock_guard lock(seen->mu);
      seen->lines.push_back(line);
    });
  }
  void TearDown() override {
    // The clock's callbacks refer to this fixture, so it goes first, and on the queue where its
    // timer handler runs.
    main_->sync([&] { clock_.reset(); });
    MachineTest::TearDown();
  }
  // A null slept makes the constructor install sleptNanos. The number of attempts and the wake
  // threshold keep their defaults, four and one second.
  void Make(std::uint32_t port, std::function<std::int64_t()> slept = nullptr) {
    main_->sync([&] {
      clock_ = std::make_unique<GuestClock>(ClockSettings{
          .port = port,
          .main = main_.get(),
          .machine = [this]() -> GuestMachine& { return machine(); },
          .vmState = [this] { return state_; },
          .retryDelay = 10ms,
          .wakeCheckInterval = 10ms,
          .realtime =
              [] {
                return timespec{1700000000, 5};
              },
          .slept = std::move(slept),
      });
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(seen_->mu);
    return seen_->lines;
  }

  std::string state_ = "running";  // read on the queue
  std::unique_ptr<GuestClock> clock_;
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;  // guarded by mu
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(GuestClockTest, PushSendsOneLineAndLogsIt) {
  StartMachine();
  Make(5);
  main_->sync([&] { clock_->pushClock("asked on the control socket"); });
  ASSERT_TRUE(WaitLog([](const std::string& l) {
    return Contains(l, " clock: sent the host's time to the guest (asked on the control socket)\n");
  }));
  // The log line only proves that the write succeeded; the service's thread may store the line
  // later. The file serves as something to poll, and its contents are ignored.
  ASSERT_TRUE(
      WaitForFile(vm_.Join("helper.log"), [&](const std::string&) { return !Lines().empty(); }));
  EXPECT_EQ(Lines(), std::vector<std::string>{"1700000000.000000005\n"});
}

TEST_F(GuestClockTest, AGuestNotListeningGetsFourAttempts) {
  StartMachine();
  // The fixture serves port 5 only, so connects to port 6 are refused.
  Make(6);
  main_->sync([&] { clock_->pushClock("why"); });
  ASSERT_TRUE(WaitLog([](const std::string& l) { return Contains(l, "attempt 4)"); }));
  // The fifth would come 10 ms later: give it several times that.
  std::promise<void> later;
  main_->asyncAfter(100ms, [&] { later.set_value(); });
  later.get_future().wait();
  std::string log = vm_.Read("helper.log");
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(CountOf(log, " clock: vsock connect to port 6 (why, attempt " +
                               std::to_string(attempt) + "): vsock port 6: connection refused\n"),
              1)
        << log;
  }
  EXPECT_EQ(CountOf(log, "attempt 5"), 0);
}

TEST_F(GuestClockTest, NothingIsPushedUnlessRunning) {
  StartMachine();
  Make(5);
  main_->sync([&] {
    state_ = "stopping";
    clock_->pushClock("why");
  });
  // An empty task goes through the queue, so work queued before it has run when the log is read.
  main_->sync([] {});
  EXPECT_FALSE(Contains(vm_.Read("helper.log"), "clock:"));
}

TEST_F(GuestClockTest, WakeWatchPushesAfterASleepOfASecondOrMore) {
  StartMachine();
  // What the host has slept by each check; the watch reads the first at its
  // start, so sleep before the helper started never counts.
  auto calls = std::make_shared<std::atomic<int>>(0);
  Make(5, [calls] {
    // The start reads 5.0 s. The checks then see 5.9 (0.9 more, no push), 6.9 (exactly 1.0 more, a
    // push saying 1s) and 9.4 (2.5 more, a push saying 2s). Later calls stay on the last step, so
    // their difference is zero.
    static constexpr std::int64_t kSteps[] = {5'000'000'000, 5'900'000'000, 6'900'000'000,
                                              9'400'000'000};
    int i = std::min(calls->fetch_add(1), 3);
    return kSteps[i];
  });
  main_->sync([&] { clock_->watchForWake(); });
  ASSERT_TRUE(
      WaitLog([](const std::string& l) { return Contains(l, "(the host woke after 2s asleep)"); }));
  std::string log = vm_.Read("helper.log");
  EXPECT_EQ(
      CountOf(log, " clock: sent the host's time to the guest (the host woke after 1s asleep)\n"),
      1)
      << log;
  EXPECT_EQ(CountOf(log, "clock: sent"), 2) << "0.9 s pushes nothing: " << log;
}

}  // namespace
}  // namespace vz::test
