/*
 * Checks the sum behind the balloon's target, the reading of one answer, and the polling policy as
 * a whole. For the policy, the fixture serves vsock port 7 on the simulated machine from a shared
 * script, and Start() builds the policy on the main queue with a 10 ms poll interval. Tests then
 * follow it from outside, through helper.log and the number of polls served. A test sets the
 * script and state_ before Start(), because the first poll may come at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "vmhelper/process/balloon_policy.h"
#include "vmhelper/process/machine_test_util.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

TEST(BalloonTargetTest, MemoryLessWhatIsGivenBackNeverBelowTheMinimum) {
  struct Case {
    // The amounts close in on the floor of 128: 4096 - 3968 is exactly 128 and 3967 leaves 129.
    // 10000 is more than the memory itself, where a plain unsigned subtraction would wrap to a
    // huge target.
    std::uint64_t giveBack, want;
  } cases[] = {{1024, 3072}, {10000, 128}, {0, 4096}, {4096, 128}, {3968, 128}, {3967, 129}};
  for (const Case& c : cases) EXPECT_EQ(balloonTarget(4096, 128, c.giveBack), c.want) << c.giveBack;
}

TEST(ReadGiveBackTest, TakesOneObjectWithTheAmountOrSaysWhatWasWrong) {
  const std::string notAnAnswer = "an answer that is not {\"giveBackMiB\":<n>}";
  struct Case {
    std::string sent;
    // Closing the peer gives the reader an end of stream, which ends an answer as a line feed
    // does: 5 is accepted without one. With the peer left open, an unfinished answer can only run
    // into the time limit.
    bool closePeer;
    std::optional<std::uint64_t> amount;
    std::optional<std::string> failure;
  } cases[] = {
      {"{\"giveBackMiB\":1024}\n", false, 1024, std::nullopt},
      {"{\"other\":1,\"giveBackMiB\":7}\ntrailing", false, 7, std::nullopt},
      {"{\"giveBackMiB\":5}", true, 5, std::nullopt},
      {"", true, std::nullopt, notAnAnswer},
      {"{\"giveBackMiB\":-1}\n", false, std::nullopt, notAnAnswer},
      {"{\"giveBackMiB\":\"1\"}\n", false, std::nullopt, notAnAnswer},
      {"[1]\n", false, std::nullopt, notAnAnswer},
      {std::string(256, ' '), false, std::nullopt, "more than 256 bytes"},
      {"{\"giveBack", false, std::nullopt, "no end within 0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::UniqueFd ours(fds[0]), peer(fds[1]);
    ASSERT_TRUE(base::WriteAll(peer.get(), c.sent));
    if (c.closePeer) peer.Reset();
    // The last case waits out this 0.05 s, which its expected text reports as "0 s".
    auto [amount, failure] = readGiveBack(ours.get(), 0.05);
    EXPECT_EQ(amount, c.amount);
    EXPECT_EQ(failure, c.failure);
  }
}

// A balloon agent in the guest that answers from a script, one entry per
// poll; the last entry repeats. An entry of "" closes without an answer.
class BalloonPolicyTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    cfg_.memoryMiB = 4096;
    // The service's threads may outlive the test: they hold the agent.
    guest_->serve(7, [agent = agent_](base::UniqueFd fd) {
      std::string answer;
      {
        std::lock_guard lock(agent->mu);
        // The index stops at the last entry: with five entries, the poll counted as 7 reads entry
        // 4. The script needs at least one entry before the first poll.
        answer = agent->script[std::min(agent->polls, agent->script.size() - 1)];
        ++agent->polls;
      }
      (void)base::WriteAll(fd.get(), answer);
    });
  }
  void TearDown() override {
    // The policy goes first, since its callbacks reach into this fixture, the machine and the main
    // queue.
    policy_.reset();
    MachineTest::TearDown();
  }
  void Start() {
    policy_ = std::make_unique<BalloonPolicy>(BalloonSettings{
        .port = 7,
        .memoryMiB = 4096,
        .main = main_.get(),
        .machine = [this]() -> GuestMachine& { return machine(); },
        .vmState = [this] { return state_; },
        .pollInterval = 10ms,
        .connectTimeout = 1s,
        .answerTimeout = 1.0,
    });
    main_->sync([&] { policy_->start(); });
  }
  std::size_t Polls() {
    std::lock_guard lock(agent_->mu);
    return agent_->polls;
  }
  void Script(std::vector<std::string> script) {
    std::lock_guard lock(agent_->mu);
    agent_->script = std::move(script);
  }

  std::string state_ = "running";  // on the queue
  struct Agent {
    std::mutex mu;
    std::vector<std::string> script;  // guarded by mu
    std::size_t polls = 0;            // guarded by mu
  };
  std::shared_ptr<Agent> agent_ = std::make_shared<Agent>();
  std::unique_ptr<BalloonPolicy> policy_;
};

TEST_F(BalloonPolicyTest, SetsTheTargetOnChangeAndLogsFailureAndRecoveryOnce) {
  const std::string idle = "{\"giveBackMiB\":1024}\n";
  // Two equal amounts must give one target line, two empty answers one failure line, and the last
  // entry the recovery. It then repeats without a further line.
  Script({idle, idle, "", "", idle});
  StartMachine();
  Start();
  ASSERT_TRUE(WaitLog(
      [](const std::string& l) { return Contains(l, " answers on vsock port 7 again\n"); }));
  // The recovery is logged before the target that follows from it, so seeing "again" does not yet
  // mean that the second target line is written.
  ASSERT_TRUE(WaitLog([](const std::string& l) { return CountOf(l, "target 3072 MiB") == 2; }));
  std::string log = vm_.Read("helper.log");
  const std::string idleLine =
      " balloon: the guest is idle and gives back 1024 MiB; target 3072 MiB\n";
  std::vector<std::string> want = {
      " balloon: asking the guest on vsock port 7 how much memory it can give back\n",
      " balloon: the guest answers on vsock port 7\n",
      idleLine,
      " balloon: the guest did not answer on vsock port 7 (an answer that is not "
      "{\"giveBackMiB\":<n>}); the VM keeps all its memory until it does\n",
      " balloon: the guest is busy; target back to 4096 MiB\n",
      " balloon: the guest answers on vsock port 7 again\n",
      idleLine,
  };
  // Each search starts behind the previous match, so idleLine, listed twice, has to be found at
  // two places.
  std::size_t at = 0;
  for (const std::string& line : want) {
    std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << log;
    at = found + line.size();
  }
  EXPECT_EQ(CountOf(log, "did not answer"), 1) << log;
  EXPECT_EQ(CountOf(log, "busy"), 1) << log;
  std::optional<std::uint64_t> target;
  main_->sync([&] { target = machine().balloonTargetMiB(); });
  EXPECT_EQ(target, 3072u);
}

TEST_F(BalloonPolicyTest, AGuestThatNeverAnswersIsNeverReportedFailing) {
  Script({""});
  StartMachine();
  Start();
  // The wait serves only as a retry loop here: the predicate ignores the log's text and looks at
  // the poll count.
  ASSERT_TRUE(
      WaitForFile(vm_.Join("helper.log"), [&](const std::string&) { return Polls() >= 3; }));
  policy_.reset();
  std::string log = vm_.Read("helper.log");
  EXPECT_FALSE(Contains(log, "did not answer")) << log;
  EXPECT_FALSE(Contains(log, "target")) << "the target stays at memoryMiB: " << log;
}

TEST_F(BalloonPolicyTest, NoPollReachesTheGuestWhileTheMachineIsNotRunning) {
  Script({"{\"giveBackMiB\":1024}\n"});
  state_ = "starting";
  StartMachine();
  Start();
  // Several ticks pass on the policy's own queue.
  std::promise<void> later;
  main_->asyncAfter(100ms, [&] { later.set_value(); });
  later.get_future().wait();
  policy_.reset();
  EXPECT_EQ(Polls(), 0u);
}

TEST_F(BalloonPolicyTest, AConnectAnsweredAfterThePolicyIsGoneIsClosedUnread) {
  auto answered = std::make_shared<std::promise<std::string>>();
  guest_->serve(
      7,
      [answered](base::UniqueFd fd) {
        // The policy is gone by now: its end is closed without a read.
        (void)base::WriteAll(fd.get(), "{\"giveBackMiB\":1024}\n");
        answered->set_value(ReadAll(fd.get()));
      },
      300ms);
  StartMachine();
  Start();
  std::promise<void> polled;
  // At 100 ms several poll intervals have passed and a connect is under way, while the 300 ms
  // given to serve() have not. The reset below therefore falls between the connect and its answer.
  main_->asyncAfter(100ms, [&] { polled.set_value(); });
  polled.get_future().wait();
  policy_.reset();
  auto f = answered->get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_EQ(f.get(), "");
  main_->sync([] {});  // the answer's hop through the main queue is over
  EXPECT_FALSE(Contains(vm_.Read("helper.log"), "target")) << vm_.Read("helper.log");
}

}  // namespace
}  // namespace vz::test
