// The network helper process against a fake network program, with a serial
// queue standing in for the main queue.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>

#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/machine_test_util.h"
#include "vmhelper/process/network_process.h"
#include "vmhelper/process/nic_sockets.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

// Drives a real child through NetworkProcess. The object is made, used and destroyed inside
// main_->sync, as it belongs to that queue, while the tests follow progress from outside through
// two files: helper.log, written by the helper's side, and record, written by the fake program.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(openLog(vm_.Join("helper.log"))); }
  void TearDown() override {
    main_->sync([&] {
      // net_ is null when Make has not run yet, as in the first round of the table test, which
      // calls TearDown itself.
      if (net_) net_->stop();
      net_.reset();
    });
  }

  // Makes the NIC wires and the process; mode is the fake's behaviour.
  void Make(std::size_t nics, const std::string& mode, NetworkSettings settings = {}) {
    // Fills networkEnds_ and returns the machine's ends. The network ends must already lie at or
    // above the floor, since spawn moves only the pipe and the log.
    auto ends = nicSockets(nics, networkEnds_, networkFDFloor(nics));
    ASSERT_TRUE(ends) << ends.error().Text();
    machineEnds_ = std::move(*ends);
    // A caller's own argv wins and mode is then unused. maxRespawns and now also stay as the
    // caller set them, while the fields below are overwritten.
    if (settings.argv.empty()) settings.argv = {QM_VZ_FAKE_NETWORK, record(), mode};
    settings.main = main_.get();
    settings.logPath = vm_.Join("net.log");
    settings.fdFloor = networkFDFloor(nics);
    // Short enough that using up a budget of 20 respawns takes a fraction of a second of waiting.
    settings.respawnDelay = 5ms;
    main_->sync([&] { net_ = std::make_unique<NetworkProcess>(settings, &networkEnds_); });
  }
  void Spawn() {
    main_->sync([&] { net_->spawn(); });
  }
  std::string record() const { return vm_.Join("record"); }
  bool WaitLog(const std::function<bool(const std::string&)>& pred) {
    return WaitForFile(vm_.Join("helper.log"), pred);
  }
  bool WaitRecord(const std::function<bool(const std::string&)>& pred) {
    return WaitForFile(record(), pred);
  }

  VmFolder vm_;
  std::vector<base::UniqueFd> networkEnds_;
  std::vector<base::UniqueFd> machineEnds_;
  std::unique_ptr<NetworkProcess> net_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
};

// Each case gives the descriptors the child should find open, which of them are datagram sockets,
// and the frames read from them. With 14 NICs the child's numbers reach 16, so the floor rises to
// 17.
TEST_F(NetworkTest, ChildSeesExactlyTheLifelineTheLogAndTheNicsInOrder) {
  struct Case {
    std::size_t nics;
    std::string fds, dgram, frames;
  } cases[] = {
      {1, "0,1,2,3", "3", "nic0"},
      {3, "0,1,2,3,4,5", "3,4,5", "nic0,nic1,nic2"},
      // More NICs than the default floor leaves room for: the ends move up.
      {14, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "3,4,5,6,7,8,9,10,11,12,13,14,15,16",
       "nic0,nic1,nic2,nic3,nic4,nic5,nic6,nic7,nic8,nic9,nic10,nic11,nic12,nic13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nics);
    // The old process object goes before networkEnds_ is cleared, because it holds a pointer to
    // that vector.
    TearDown();
    networkEnds_.clear();
    (void)unlink(record().c_str());
    Make(c.nics, "wait");
    for (const base::UniqueFd& end : networkEnds_) {
      EXPECT_GE(end.get(), std::max<int>(16, 3 + static_cast<int>(c.nics)));
    }
    // Sent before the child exists, the frames wait in the sockets. Each carries its NIC's index,
    // so the recorded order shows that descriptor 3 + i really is NIC i.
    for (std::size_t i = 0; i < machineEnds_.size(); ++i) {
      std::string frame = "nic" + std::to_string(i);
      ASSERT_EQ(send(machineEnds_[i].get(), frame.data(), frame.size(), 0),
                static_cast<ssize_t>(frame.size()));
    }
    Spawn();
    // The newline ends the record's line, so the read below does not see half of it.
    ASSERT_TRUE(WaitRecord([](const std::string& r) { return Contains(r, "\n"); }));
    std::string r = vm_.Read("record");
    EXPECT_TRUE(Contains(r, " sigterm=default fds=" + c.fds + " dgram=" + c.dgram +
                                " frames=" + c.frames + " argv=" + QM_VZ_FAKE_NETWORK + "|" +
                                record() + "|wait\n"))
        << r;
    EXPECT_TRUE(WaitForFile(vm_.Join("net.log"), [](const std::string& l) {
      return Contains(l, "network helper says hello\n");
    }));
  }
}

TEST_F(NetworkTest, StopClosesTheLifelineAndSendsTermWithoutRespawn) {
  Make(1, "wait");
  Spawn();
  pid_t pid = 0;
  main_->sync([&] { pid = net_->pid(); });
  ASSERT_GT(pid, 0);
  // No wait is needed: spawn logs this line before the sync call in Spawn returns.
  EXPECT_TRUE(Contains(vm_.Read("helper.log"), " network: started pid " + std::to_string(pid)));
  // The child has to write its run line before it is stopped, or the count at the end could be 0.
  ASSERT_TRUE(WaitRecord([](const std::string& r) { return Contains(r, "\n"); }));
  main_->sync([&] { net_->stop(); });
  // Either the end of file or SIGTERM ends it; the exit is logged, and no
  // second run follows.
  ASSERT_TRUE(WaitLog([&](const std::string& l) {
    return Contains(l, " network: pid " + std::to_string(pid) + " exited (status ");
  }));
  std::promise<void> later;
  // 50 ms is ten respawn delays, long enough for a wrongly queued second start to show up in the
  // record.
  main_->asyncAfter(50ms, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(CountOf(vm_.Read("record"), "run pid="), 1);
}

// The fake exits at once with code 1, which the raw wait status shows as 256. No run reaches
// healthyRun, so the count is never reset.
TEST_F(NetworkTest, QuickDeathsGiveUpAfterTheBudgetAndARequestRestartsIt) {
  Make(1, "exit");
  Spawn();
  const std::string gaveUp =
      " network: gave up after 20 respawns; the box has no network until the provider asks "
      "again\n";
  ASSERT_TRUE(WaitLog([&](const std::string& l) { return Contains(l, gaveUp); }));
  // The last exit is logged before the give-up line, so this copy of the log already holds all 21
  // exits.
  std::string log = vm_.Read("helper.log");
  EXPECT_EQ(CountOf(vm_.Read("record"), "run pid="), 21) << "the first start and 20 respawns";
  EXPECT_EQ(CountOf(log, " exited (status 256)\n"), 21) << log;
  bool gave = false;
  main_->sync([&] { gave = net_->gaveUp(); });
  EXPECT_TRUE(gave);

  main_->sync([&] { net_->respawnOnRequest(); });
  // The second give-up line marks the end of the second round: one start by the request and 20
  // respawns, 21 more runs for a total of 42.
  ASSERT_TRUE(WaitLog([&](const std::string& l) { return CountOf(l, gaveUp) == 2; }));
  log = vm_.Read("helper.log");
  EXPECT_EQ(CountOf(log, " network: respawning on the provider's request\n"), 1);
  EXPECT_EQ(CountOf(vm_.Read("record"), "run pid="), 42) << "a fresh budget of 20";
}

TEST_F(NetworkTest, RespawnOnRequestDoesNothingWhileTheProcessRuns) {
  Make(1, "sleep");
  Spawn();
  pid_t before = 0, after = 0;
  // All three steps share one block on the queue, so no exit can be handled between the two
  // readings of the pid.
  main_->sync([&] {
    before = net_->pid();
    net_->respawnOnRequest();
    after = net_->pid();
  });
  EXPECT_EQ(before, after);
  EXPECT_FALSE(Contains(vm_.Read("helper.log"), "respawning"));
}

// No child ever exists here: posix_spawn itself returns the error, and spawn goes straight to
// scheduleRespawn. The first try and 20 respawns give 21 log lines.
TEST_F(NetworkTest, MissingProgramCountsEachFailedSpawnAndGivesUp) {
  Make(1, "", {.argv = {"/nonexistent/network-helper", "x"}});
  Spawn();
  ASSERT_TRUE(
      WaitLog([](const std::string& l) { return Contains(l, "network: gave up after 20"); }));
  EXPECT_EQ(CountOf(vm_.Read("helper.log"),
                    " network: spawn /nonexistent/network-helper: No such file or directory\n"),
            21);
}

TEST_F(NetworkTest, RunsOfAHealthyLengthResetTheBudget) {
  // Every run looks a minute long: the budget never runs out.
  auto base = dispatch::Clock::now();
  auto calls = std::make_shared<std::atomic<int>>(0);
  NetworkSettings settings;
  settings.maxRespawns = 2;
  // Each reading is 61 s after the last. spawn takes one and exited the next, so every run seems
  // to last 61 s, over the 60 s of healthyRun. The counter is shared because the settings, and
  // this function with them, are copied.
  settings.now = [base, calls] { return base + ++*calls * 61s; };
  Make(1, "exit", settings);
  Spawn();
  // Without the reset, a budget of 2 would end after 3 runs, so 6 runs show that the count returns
  // to 0.
  ASSERT_TRUE(WaitRecord([](const std::string& r) { return CountOf(r, "run pid=") >= 6; }));
  EXPECT_FALSE(Contains(vm_.Read("helper.log"), "gave up"));
}

// 13 NICs are the last to fit the minimum, as 3 + 13 is 16; from 14 on the floor grows with the
// count.
TEST(NetworkFDFloorTest, StaysAboveTheChildsNumbers) {
  EXPECT_EQ(networkFDFloor(0), 16);
  EXPECT_EQ(networkFDFloor(13), 16);
  EXPECT_EQ(networkFDFloor(14), 17);
  EXPECT_EQ(networkFDFloor(40), 43);
}

}  // namespace
}  // namespace vz::test
