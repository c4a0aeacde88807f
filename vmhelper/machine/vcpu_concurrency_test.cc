// The vCPU loop driven by scripted exits: each test powers vCPUs on, feeds
// them guest exits and checks the registers, devices, log lines and machine
// ends the monitor produced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/hv/scripted.h"
#include "vmhelper/common/log_test_util.h"
#include "vmhelper/machine/flash_bank.h"
#include "vmhelper/machine/hv_machine.h"
#include "vmhelper/machine/vcpu.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using hv::Step;
using hv::X;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// waitExit and the polling loop stop as soon as their condition holds, so this long limit costs
// time only in a test that fails.
constexpr auto kWait = 20s;
// The PC of a first run. The failure texts below spell it out as "pc 0x1000", so the two must
// change together.
constexpr uint64_t kEntry = 0x1000;
constexpr uint64_t kDevice = 0x9000000;

// A device that answers reads with a set value and records every access.
class RecordingDevice : public MMIODevice {
 public:
  // For a read, value is the device's raw answer, before the vCPU widens it; for a write, it is
  // what is left after the vCPU cut the register to the access size. The defaulted comparison lets
  // ElementsAre match whole records.
  struct Access {
    bool write;
    uint64_t offset;
    int size;
    uint64_t value;
    bool operator==(const Access&) const = default;
  };
  uint64_t read(uint64_t offset, int size) override {
    std::lock_guard lock(mu_);
    accesses_.push_back({false, offset, size, answer_});
    return answer_;
  }
  void write(uint64_t offset, int size, uint64_t value) override {
    std::lock_guard lock(mu_);
    // Recorded before the throw below, so a store that throws still shows up in accesses().
    accesses_.push_back({true, offset, size, value});
    // As a device whose write starts a thread that cannot start.
    if (!throwOnWrite_.empty()) throw std::runtime_error(throwOnWrite_);
  }
  // Empty: writes throw nothing.
  void throwOnWrite(std::string text) {
    std::lock_guard lock(mu_);
    throwOnWrite_ = std::move(text);
  }
  void answer(uint64_t value) {
    std::lock_guard lock(mu_);
    answer_ = value;
  }
  // Returns a copy, so a test can compare the list without holding the lock a vCPU thread needs to
  // add to it.
  std::vector<Access> accesses() {
    std::lock_guard lock(mu_);
    return accesses_;
  }

 private:
  // Guards the fields below: read and write run on vCPU threads while the test thread sets answers
  // and fetches the list.
  std::mutex mu_;
  uint64_t answer_ = 0;
  std::vector<Access> accesses_;
  std::string throwOnWrite_;
};

// Runs a real HVMachine on a scripted hypervisor. start leaves the vCPUs parked; runOn or powerOn
// then sets one going, and the run records, device_, log_ and exits_ hold what came of it.
class VCPUTest : public ::testing::Test {
 protected:
  // May be called more than once in a test, each time with a new hypervisor and machine but the
  // same device_, log_ and exits_. A failed ASSERT in here leaves only this function, not the test
  // that called it.
  void start(int cpus, hv::ScriptedHypervisor::Options options = {}) {
    machine_.reset();  // before the hypervisor it was built on
    hv_ = std::make_unique<hv::ScriptedHypervisor>(options);
    auto memory = GuestMemory::create(*hv_, Layout::ram, 4 << 20);
    ASSERT_TRUE(memory);
    machine_ = std::make_unique<HVMachine>(*hv_, std::move(*memory), cpus);
    // Set before the vCPUs start, so no exit can be missed. The lock and the notify pair with
    // waitExitFor, where the test thread may be blocked.
    machine_->setOnExit([this](const MachineExit& e) {
      std::lock_guard lock(mu_);
      exits_.push_back(e);
      exited_.notify_all();
    });
    machine_->bus().add(kDevice, 0x1000, &device_);
    // The hook runs before the GIC and the vCPUs exist, so a test can add devices and map firmware
    // that the guest finds from its first instruction.
    if (beforeStart_) beforeStart_(*machine_);
    ASSERT_TRUE(machine_->createGIC());
    // The argument is the virtual timer offset, which PowerOnSetsTheEntryRegisters finds again in
    // the run record.
    auto started = machine_->startVCPUs(0x1234);
    ASSERT_TRUE(started) << describe(started.error());
  }
  void TearDown() override {
    // Must happen before the members go away: destroying a running machine still reports an exit,
    // and that callback uses mu_, exited_ and exits_, which are destroyed before machine_. A test
    // that already destroyed its machine loses nothing, as a second destroy reports no further
    // exit.
    if (machine_) machine_->destroy();
  }

  // Powers vCPU i on at kEntry, runs steps and returns the run records once
  // all of them were handled (one record per step, plus the first run).
  std::vector<hv::RunRecord> runOn(int i, std::vector<Step> steps) {
    // Taken before the script is handed over: a running vCPU could otherwise add records for the
    // new steps first, and the wait below would ask for more than will ever come.
    size_t before = hv_->runs(mpidr(i)).size();
    size_t n = steps.size();
    hv_->script(mpidr(i), std::move(steps));
    // A parked vCPU makes one record on entering the guest, before any step is handled. Three
    // steps on a parked vCPU thus give 4 records, and two more on the same vCPU, now running,
    // bring it to 6. On a first call, record i + 1 shows the registers after step i.
    if (!machine_->vcpus()[i]->isOn()) {
      EXPECT_TRUE(machine_->vcpus()[i]->powerOn(kEntry, 0xC0));
      n += 1;
    }
    // The list goes back to the vCPU's first run, not just to this call, so tests that call runOn
    // again count from its end. A timeout marks the test failed and returns an empty list.
    auto runs = hv_->waitRuns(mpidr(i), before + n, kWait);
    EXPECT_TRUE(runs) << "vCPU " << i << " did not get through its script";
    return runs ? *runs : std::vector<hv::RunRecord>{};
  }

  std::optional<MachineExit> waitExitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate is checked before waiting, so an exit reported earlier counts. With a timeout
    // of 0ms this only looks at whether one has been reported so far.
    if (!exited_.wait_for(lock, timeout, [&] { return !exits_.empty(); })) return std::nullopt;
    // The exit stays in the list, so a test that starts several machines has to clear exits_
    // between them.
    return exits_.front();
  }
  std::optional<MachineExit> waitExit() { return waitExitFor(kWait); }
  // The warnings of the vCPU loop, without the start-up lines.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& l : log_.lines()) {
      if (l.starts_with("vCPU ")) out.push_back(l);
    }
    return out;
  }

  test::HelperLog log_;
  std::function<void(HVMachine&)> beforeStart_;
  // Declared before machine_, so that it is destroyed after the machine that refers to it.
  std::unique_ptr<hv::ScriptedHypervisor> hv_;
  std::unique_ptr<HVMachine> machine_;
  RecordingDevice device_;
  std::mutex mu_;
  std::condition_variable exited_;
  std::vector<MachineExit> exits_;
};

TEST_F(VCPUTest, PowerOnSetsTheEntryRegisters) {
  start(1);
  auto runs = runOn(0, {});
  ASSERT_EQ(runs.size(), 1u);
  // The record of the first entry into the guest, so it shows just what startUp and threadMain
  // wrote.
  const auto& r = runs[0];
  EXPECT_EQ(r.reg(hv::Reg::kPC), kEntry);
  EXPECT_EQ(r.reg(hv::Reg::kCPSR), 0x3C5u);
  EXPECT_EQ(r.reg(X(0)), 0xC0u);
  EXPECT_EQ(r.sysRegs.at(hv::SysReg::kSCTLR_EL1), 0x30D00800u);
  EXPECT_EQ(r.sysRegs.at(hv::SysReg::kMPIDR_EL1), 0u);
  EXPECT_EQ(r.vtimerOffset, 0x1234u);
  EXPECT_FALSE(machine_->vcpus()[0]->powerOn(0, 0)) << "a running vCPU takes no second power-on";
}

TEST_F(VCPUTest, ThreadsAreNamedAfterTheirVCPU) {
  start(2);
  std::set<std::string> names;
  // Neither vCPU is powered on: the threads exist from start-up on. Each names itself before its
  // body runs, and so before it leaves the start-up group.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  EXPECT_TRUE(names.contains("vcpu0"));
  EXPECT_TRUE(names.contains("vcpu1"));
}

TEST_F(VCPUTest, PSCITableOverHVC) {
  start(2);
  struct Case {
    const char* name;
    uint64_t x0, x1;
    int64_t want;
  };
  // vCPU 0 makes these calls and vCPU 1 stays parked, which the AFFINITY_INFO cases rely on. X1
  // holds an MPIDR, not an index: 0x100 is Aff1 = 1, the value index 16 would have. CPU_OFF,
  // SYSTEM_OFF and SYSTEM_RESET cannot be in this table, because they park the caller and the
  // calls after them would never run.
  const Case cases[] = {
      {"SMCCC_VERSION", 0x80000000, 0, 0x10001},
      {"SMCCC_VERSION, upper half of X0 ignored", 0xFFFFFFFF80000000, 0, 0x10001},
      {"PSCI_VERSION", 0x84000000, 0, 0x10000},
      {"CPU_SUSPEND", 0x84000001, 0, 0},
      {"CPU_SUSPEND 64", 0xC4000001, 0, 0},
      {"CPU_ON of a running vCPU", 0x84000003, 0, -4},
      {"CPU_ON of no vCPU", 0xC4000003, 7, -2},
      {"AFFINITY_INFO of itself", 0x84000004, 0, 0},
      {"AFFINITY_INFO of a parked vCPU", 0xC4000004, 1, 1},
      {"AFFINITY_INFO of no vCPU", 0x84000004, 0x100, -2},
      {"MIGRATE_INFO_TYPE", 0x84000006, 0, 2},
      {"PSCI_FEATURES of SMCCC_VERSION", 0x8400000A, 0x80000000, 0},
      {"PSCI_FEATURES of CPU_ON 64", 0x8400000A, 0xC4000003, 0},
      {"PSCI_FEATURES of PSCI_FEATURES", 0x8400000A, 0x8400000A, 0},
      {"PSCI_FEATURES of MIGRATE", 0x8400000A, 0x84000005, -1},
      {"PSCI_FEATURES of CPU_OFF 64", 0x8400000A, 0xC4000002, -1},
      {"unknown function", 0x84000010, 0, -1},
      {"vendor call", 0x86000000, 0, -1},
  };
  std::vector<Step> steps;
  for (const auto& c : cases) steps.push_back(Step::hvc(c.x0, c.x1));
  auto runs = runOn(0, steps);
  // The 18 calls run as one script, so there are 19 records, and the answer to call i is in record
  // i + 1.
  ASSERT_EQ(runs.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Error codes come back sign-extended to 64 bits: -4 is 0xFFFFFFFFFFFFFFFC in X0, and the cast
    // turns it back.
    EXPECT_EQ(static_cast<int64_t>(runs[i + 1].reg(X(0))), cases[i].want);
    EXPECT_EQ(runs[i + 1].reg(hv::Reg::kPC), kEntry) << "HVC returns past itself already";
  }
  EXPECT_FALSE(waitExitFor(0ms));
}

TEST_F(VCPUTest, SMCAdvancesThePCThenCallsPSCI) {
  start(1);
  auto runs = runOn(0, {Step::smc(0x84000000), Step::smc(0x80000000)});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].reg(X(0)), 0x10000u);
  // An SMC exit leaves the PC on the instruction itself, so each call has to move it by 4: 0x1000,
  // 0x1004, 0x1008. Without that the guest would make the same call again.
  EXPECT_EQ(runs[1].reg(hv::Reg::kPC), kEntry + 4);
  EXPECT_EQ(runs[2].reg(X(0)), 0x10001u);
  EXPECT_EQ(runs[2].reg(hv::Reg::kPC), kEntry + 8);
}

TEST_F(VCPUTest, SystemOffAndResetEndTheMachine) {
  struct Case {
    uint64_t fid;
    MachineExit::Kind kind;
  };
  for (auto c :
       {Case{0x84000008, MachineExit::Kind::kOff}, Case{0x84000009, MachineExit::Kind::kReset}}) {
    // waitExit returns the oldest exit, so one left from the previous round would pass for this
    // round's.
    exits_.clear();
    start(2);
    // Scripted by hand instead of through runOn: the call parks the vCPU, so the second record
    // runOn would wait for never comes.
    hv_->script(0, {Step::hvc(c.fid)});
    ASSERT_TRUE(machine_->vcpus()[0]->powerOn(kEntry, 0));
    auto exit = waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->kind, c.kind);
    EXPECT_TRUE(machine_->ended());
    // Every vCPU thread leaves and destroys its vCPU, parked or not.
    EXPECT_TRUE(hv_->waitLiveVcpus(0, kWait));
    machine_->destroy();
  }
}

TEST_F(VCPUTest, CPUOnAndOffAcrossTwoVCPUs) {
  start(2);
  auto& second = *machine_->vcpus()[1];
  // X1 names the target, X2 its entry point and X3 the context it finds in X0.
  auto runs = runOn(0, {Step::hvc(0xC4000003, 1, 0x2000, 0x77), Step::hvc(0x84000004, 1)});
  EXPECT_EQ(runs[runs.size() - 2].reg(X(0)), 0u);
  EXPECT_EQ(runs.back().reg(X(0)), 0u) << "powered on, whether or not it has started yet";
  auto first = hv_->waitRuns(1, 1, kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at(0).reg(hv::Reg::kPC), 0x2000u);
  EXPECT_EQ(first->at(0).reg(X(0)), 0x77u);
  EXPECT_EQ(first->at(0).sysRegs.at(hv::SysReg::kMPIDR_EL1), 1u);

  // vCPU 1 turns itself off; vCPU 0 then sees it off and starts it again.
  hv_->script(1, {Step::hvc(0x84000002)});
  // CPU_OFF parks the vCPU without another run, so there is no record to wait for and the test
  // polls isOn instead.
  auto until = std::chrono::steady_clock::now() + kWait;
  while (second.isOn() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(second.isOn());
  // vCPU 0 is still on, so this adds two records to the three it has; hence the indexing from the
  // end.
  runs = runOn(0, {Step::hvc(0x84000004, 1), Step::hvc(0x84000003, 1, 0x3000, 0x99)});
  EXPECT_EQ(runs[runs.size() - 2].reg(X(0)), 1u) << "AFFINITY_INFO of the vCPU that is off";
  EXPECT_EQ(runs.back().reg(X(0)), 0u);
  auto again = hv_->waitRuns(1, 2, kWait);
  ASSERT_TRUE(again);
  // The second power-on writes the entry registers afresh, so vCPU 1 starts at the new entry and
  // does not resume after its CPU_OFF.
  EXPECT_EQ(again->at(1).reg(hv::Reg::kPC), 0x3000u);
  EXPECT_EQ(again->at(1).reg(X(0)), 0x99u);
}

TEST_F(VCPUTest, MMIOLoadsAndStoresThroughTheBus) {
  start(1);
  // 0x80 has the top bit of a byte set, so a sign-extended byte load differs from a zero-extended
  // one.
  device_.answer(0x80);
  auto runs =
      runOn(0, {
                   Step::mmio({.address = kDevice + 0x10,
                               .size = 1,
                               .srt = 3,
                               .signExtend = true,
                               .sixtyFour = true}),
                   Step::mmio({.address = kDevice + 0x10, .size = 1, .srt = 4, .signExtend = true}),
                   Step::mmio({.address = kDevice + 0x10, .size = 2, .srt = 5, .sixtyFour = true}),
                   Step::mmio({.address = kDevice + 0x18, .size = 4, .srt = 31}),
                   Step::mmioWrite(kDevice + 0x20, 2, 6, 0xABCDEF12),
                   Step::mmio({.address = kDevice + 0x28, .size = 8, .srt = 31, .write = true}),
               });
  ASSERT_EQ(runs.size(), 7u);
  // The same byte, 0x80, loaded three ways: sign-extended to 64 bits; sign-extended to 32 bits
  // with the upper half of the register zero; and as an unsigned halfword, which stays 0x80.
  EXPECT_EQ(runs[1].reg(X(3)), 0xFFFFFFFFFFFFFF80u);
  EXPECT_EQ(runs[2].reg(X(4)), 0xFFFFFF80u);
  EXPECT_EQ(runs[3].reg(X(5)), 0x80u);
  EXPECT_EQ(runs[6].reg(hv::Reg::kPC), kEntry + 6 * 4);
  using A = RecordingDevice::Access;
  // Register 31 stands for zero here. The load into it still reaches the device, though its result
  // is dropped, and the store from it writes 0. The two-byte store of 0xABCDEF12 arrives as its
  // low half, 0xEF12.
  EXPECT_THAT(device_.accesses(),
              ElementsAre(A{false, 0x10, 1, 0x80}, A{false, 0x10, 1, 0x80}, A{false, 0x10, 2, 0x80},
                          A{false, 0x18, 4, 0x80}, A{true, 0x20, 2, 0xEF12}, A{true, 0x28, 8, 0}));
}

TEST_F(VCPUTest, AccessesWhereNoDeviceIsAreLoggedOncePerVCPU) {
  start(2);
  // X2 is preset to 0xDEAD, so a 0 in the next record proves that the load wrote the register. The
  // repeated load checks that the warning is not.
  auto runs = runOn(
      0, {Step::mmioRead(0x5000000, 4, 2).with(X(2), 0xDEAD),
          Step::mmioRead(0x5000000, 4, 2).with(X(2), 0xDEAD), Step::mmioWrite(0x5000008, 4, 1, 5)});
  EXPECT_EQ(runs[1].reg(X(2)), 0u);
  EXPECT_EQ(runs[2].reg(X(2)), 0u);
  EXPECT_EQ(runs[3].reg(hv::Reg::kPC), kEntry + 12);
  // The same address as before, but each vCPU keeps its own set of warned keys, so this one logs
  // it again.
  runOn(1, {Step::mmioRead(0x5000000, 4, 2)});
  EXPECT_THAT(warnings(),
              ElementsAre("vCPU 0: a load from 0x5000000, where no device is; read as 0",
                          "vCPU 0: a store to 0x5000008, where no device is; ignored",
                          "vCPU 1: a load from 0x5000000, where no device is; read as 0"));
}

// However many addresses and registers a guest touches, each vCPU logs a
// bounded number of lines: helper.log stops growing once they are spent.
TEST_F(VCPUTest, WarningsPerVCPUAreBounded) {
  start(1);
  // Touches n distinct addresses 8 bytes apart, loads and stores in turn, then reads one trapped
  // system register. The addresses must stay below kDevice: the highest used is 0x5000000 + 8 *
  // 1299 = 0x5002898.
  auto touch = [&](uint64_t first, int n) {
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) {
      uint64_t at = 0x5000000 + 8 * static_cast<uint64_t>(first + i);
      steps.push_back(i % 2 ? Step::mmioWrite(at, 4, 1, 5) : Step::mmioRead(at, 4, 2));
    }
    steps.push_back(Step::sysReg(true, 3, 0, 15, 2, static_cast<unsigned>(first % 8), 5));
    runOn(0, std::move(steps));
  };
  auto bytes = [&] {
    size_t n = 0;
    for (auto& l : log_.lines()) n += l.size() + 1;
    return n;
  };
  touch(0, 200);
  auto spent = warnings();
  // The first 64 keys get a line each, the 65th brings the closing line, and the remaining ones
  // are silent.
  ASSERT_EQ(spent.size(), 65u);
  EXPECT_EQ(spent.back(),
            "vCPU 0: further trapped system registers and accesses where no device is are not "
            "logged");
  size_t size = bytes();
  // These addresses start at 0x5001F40, past those of the first call, so the keys are new and only
  // the spent limit keeps them out of the log.
  touch(1000, 300);
  EXPECT_EQ(bytes(), size);
}

TEST_F(VCPUTest, TrappedSystemRegistersReadAsZeroAndWarnOnce) {
  start(1);
  // Four traps but two warnings: the key tells a read from a write and leaves out the general
  // register, so the reads into X5, X6 and register 31 share one line. The preset 9 shows which
  // traps change the register.
  auto runs = runOn(0, {Step::sysReg(true, 3, 0, 15, 2, 1, 5).with(X(5), 9),
                        Step::sysReg(true, 3, 0, 15, 2, 1, 6).with(X(6), 9),
                        Step::sysReg(false, 3, 0, 15, 2, 1, 5).with(X(5), 9),
                        Step::sysReg(true, 3, 0, 15, 2, 1, 31)});
  EXPECT_EQ(runs[1].reg(X(5)), 0u);
  EXPECT_EQ(runs[2].reg(X(6)), 0u);
  EXPECT_EQ(runs[3].reg(X(5)), 9u) << "a write leaves the register alone";
  EXPECT_EQ(runs[4].reg(hv::Reg::kPC), kEntry + 16);
  EXPECT_THAT(
      warnings(),
      ElementsAre("vCPU 0: a trapped system register read (op0 3 op1 0 CRn 15 CRm 2 op2 1) "
                  "reads as 0",
                  "vCPU 0: a trapped system register write (op0 3 op1 0 CRn 15 CRm 2 op2 1) "
                  "is ignored"));
}

TEST_F(VCPUTest, WaitsTimersAndForcedExitsRunOn) {
  start(1);
  auto runs = runOn(0, {Step::wfi(), Step::vtimer(), Step::canceled()});
  ASSERT_EQ(runs.size(), 4u);
  // Only the WFI moves the PC. The timer and the forced exit interrupt the guest between
  // instructions, so the last record still has kEntry + 4.
  EXPECT_EQ(runs[1].reg(hv::Reg::kPC), kEntry + 4);
  EXPECT_FALSE(runs[2].vtimerMasked) << "the timer is unmasked after it fired";
  EXPECT_EQ(runs[3].reg(hv::Reg::kPC), kEntry + 4);
}

TEST_F(VCPUTest, AbortInsideRamIsRetried) {
  start(1);
  // The first abort carries no syndrome, which would fail the machine at a device address. Inside
  // RAM it does not, because dataAbort checks for RAM before it looks at the syndrome.
  auto runs = runOn(
      0, {Step::abortWithoutSyndrome(Layout::ram + 0x1000), Step::mmioRead(Layout::ram + 8, 4, 1)});
  EXPECT_EQ(runs.back().reg(hv::Reg::kPC), kEntry) << "the access runs again";
  EXPECT_FALSE(waitExitFor(0ms));
}

TEST_F(VCPUTest, WhatTheLoopCannotHandleFailsTheMachine) {
  struct Case {
    const char* name;
    std::function<void(hv::ScriptedHypervisor&)> arrange;
    std::string text;
  };
  // The texts are compared whole. The instruction abort's syndrome is 0x20 << 26 = 0x80000000 with
  // 0x2000000 added, so 0x82000000. The abort without syndrome hits an address where device_ sits
  // and still fails, since without a syndrome the access cannot be decoded for the bus. The
  // device's exception is caught in threadMain, which adds the vCPU's name.
  const Case cases[] = {
      {"unknown exit", [](auto& hv) { hv.script(0, {Step::unknown()}); },
       "vCPU 0: an exit the VM monitor does not know (unknown)"},
      {"instruction abort",
       [](auto& hv) { hv.script(0, {Step::exception(0x20ull << 26 | 0x2000000, 0x123)}); },
       "vCPU 0: exception class 0x20 (syndrome 0x82000000) at pc 0x1000, address 0x123"},
      {"abort without syndrome outside RAM",
       [](auto& hv) { hv.script(0, {Step::abortWithoutSyndrome(0x9000000)}); },
       "vCPU 0: an MMIO access with no syndrome at pc 0x1000, address 0x9000000"},
      {"failing run", [](auto& hv) { hv.failNext(hv::Call::kVcpuRun, hv::kError); },
       "vCPU 0: hv_vcpu_run: run: 0xfae94001"},
      {"a device that throws",
       [this](auto& hv) {
         device_.throwOnWrite("no thread could start");
         hv.script(0, {Step::mmioWrite(kDevice + 0x30, 4, 1, 7)});
       },
       "vCPU 0: no thread could start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exits_.clear();
    // device_ outlives the machines of this loop, so a text set by one case would otherwise make
    // the next case's stores throw as well.
    device_.throwOnWrite("");
    start(1);
    // After start, which replaces hv_, and before power-on, so that the very first run meets the
    // script or the failure.
    c.arrange(*hv_);
    ASSERT_TRUE(machine_->vcpus()[0]->powerOn(kEntry, 0));
    auto exit = waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->kind, MachineExit::Kind::kFailed);
    EXPECT_EQ(exit->text, c.text);
    EXPECT_TRUE(hv_->waitLiveVcpus(0, kWait));
    machine_->destroy();
  }
}

TEST_F(VCPUTest, HaltedVCPUsLeaveParkedOrRunning) {
  start(2);
  runOn(0, {});  // vCPU 0 is in the guest, vCPU 1 parked
  // Takes both ways out of VCPU::halt: vCPU 0 has to be forced out of its run, while vCPU 1 wakes
  // from its condition variable. The count below is read without waiting, so destroy may return
  // only once both vCPUs are gone.
  machine_->destroy();
  EXPECT_EQ(hv_->liveVcpus(), 0u);
  ASSERT_EQ(exits_.size(), 1u) << "destroying a running machine ends it once";
  EXPECT_EQ(exits_[0].kind, MachineExit::Kind::kOff);
  machine_->destroy();
  EXPECT_EQ(exits_.size(), 1u);
}

TEST_F(VCPUTest, FlashCommandsFromTheGuestReachTheStoreFile) {
  qmtest::TempDir dir;
  std::string path = dir.Join("edk2-vars");
  // The image fills the first 0x40000 bytes and 0x1000 bytes of the next block, which gives the
  // erased block some contents to lose.
  auto bank = FlashBank::open(path, std::vector<uint8_t>(0x41000, 0x11));
  ASSERT_TRUE(bank);
  beforeStart_ = [&](HVMachine& machine) {
    machine.bus().add(Layout::flashVars, (*bank)->size(), bank->get());
    ASSERT_TRUE(machine.mapFirmware(std::vector<uint8_t>(0x100, 0x22)));
    ASSERT_TRUE((*bank)->attach(machine.hv()));
  };
  start(1);
  const uint64_t block = Layout::flashVars + 0x40000;
  // The first two stores program 0xCAFEF00D at offset 0x10 and the next two erase the block at
  // 0x40000. The load is the fifth step, so its result is in record 5.
  auto runs = runOn(0, {Step::mmioWrite(Layout::flashVars, 4, 1, 0x40),
                        Step::mmioWrite(Layout::flashVars + 0x10, 4, 1, 0xCAFEF00D),
                        Step::mmioWrite(block, 4, 1, 0x20), Step::mmioWrite(block, 4, 1, 0xD0),
                        Step::mmio({.address = block, .size = 1, .srt = 2, .sixtyFour = true}),
                        Step::mmioWrite(Layout::flashVars, 4, 1, 0xFF),
                        Step::mmioWrite(0x10, 4, 1, 0),  // bank 0 takes no writes
                        Step::mmioWrite(0x10, 4, 1, 0)});
  EXPECT_EQ(runs[5].reg(X(2)), 0x80u) << "a byte read of the status";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(file.size(), 0x80000u);
  // The last byte before the erased block keeps its old value, so the erase did not spill over.
  EXPECT_EQ(file[0x3FFFF], 0x11);
  EXPECT_EQ(file[0x40000], 0xFF);
  EXPECT_EQ(file[0x40FFF], 0xFF);
  // The word lies in the file in little-endian order, 0D F0 FE CA at 0x10 to 0x13, and the byte
  // after it is untouched.
  EXPECT_EQ(file[0x10], 0x0D);
  EXPECT_EQ(file[0x13], 0xCA);
  EXPECT_EQ(file[0x14], 0x11);
  EXPECT_TRUE((*bank)->mapped());
  EXPECT_THAT(warnings(), ElementsAre("vCPU 0: a store to 0x10, where no device is; ignored"));
}

TEST_F(VCPUTest, GICFieldIsSetWhenMissing) {
  // Bits 24 to 27 of 0x11 are zero, so startUp sets bit 24 and the field reads 0x1000011. Both
  // vCPUs do this, but only index 0 logs it, hence the single line.
  start(2, {.pfr0 = 0x11});
  EXPECT_THAT(log_.lines(), ElementsAre("vmm: macOS reports ID_AA64PFR0_EL1 as 0x11, which names "
                                        "no GICv3; set to 0x1000011"));
  auto runs = runOn(0, {});
  EXPECT_EQ(runs[0].sysRegs.at(hv::SysReg::kID_AA64PFR0_EL1), 0x1000011u);
}

TEST_F(VCPUTest, GICFieldAlreadyThereIsLeftAlone) {
  start(1, {.pfr0 = 0x1000022});
  EXPECT_THAT(log_.lines(), ElementsAre("vmm: macOS reports ID_AA64PFR0_EL1 as 0x1000022, which "
                                        "names the GICv3; left as it is"));
}

// Does without the fixture, whose start asserts that the vCPUs come up.
TEST(VCPUStartTest, CreationFailuresAreReported) {
  struct Case {
    const char* name;
    hv::ScriptedHypervisor::Options options;
    std::optional<hv::Call> failing;
    std::string text;
  };
  // In the read-only case the write reports success and only reading the register again shows that
  // nothing changed. The refused write needs pfr0 without the GIC field, or startUp would not try
  // to set it.
  const Case cases[] = {
      {"vCPU refused", {}, hv::Call::kVcpuCreate, "hv_vcpu_create: 0xfae94001"},
      {"GIC field cannot be set",
       {.pfr0 = 0x11, .pfr0ReadOnly = true},
       std::nullopt,
       "ID_AA64PFR0_EL1 names no GICv3: macOS reports 0x11, and it reads 0x11 after setting it"},
      {"register write refused",
       {.pfr0 = 0x11},
       hv::Call::kVcpuSetSysReg,
       "hv_vcpu_set_sys_reg ID_AA64PFR0_EL1, which macOS reports as 0x11: 0xfae94001"},
      {"register read refused",
       {},
       hv::Call::kVcpuGetSysReg,
       "hv_vcpu_get_sys_reg ID_AA64PFR0_EL1: 0xfae94001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HelperLog log;
    hv::ScriptedHypervisor hv(c.options);
    // Armed before the single vCPU starts, so the failure hits its first call of that kind; for
    // register writes that is the GIC field, ahead of MPIDR_EL1, whose result is ignored.
    if (c.failing) hv.failNext(*c.failing, hv::kError);
    auto memory = GuestMemory::create(hv, Layout::ram, 2 << 20);
    ASSERT_TRUE(memory);
    HVMachine machine(hv, std::move(*memory), 1);
    auto started = machine.startVCPUs(0);
    ASSERT_FALSE(started);
    EXPECT_EQ(describe(started.error()), c.text);
    machine.destroy();
    // A vCPU that was created before the failure must have been destroyed again by startUp.
    EXPECT_EQ(hv.liveVcpus(), 0u);
  }
}

}  // namespace
}  // namespace vz
