// The executing backend running small hand-assembled AArch64 programs: device
// accesses leave as data aborts the monitor's run loop can decode, HVC, SMC,
// WFI and unknown system registers leave as their classes, memory stays in the
// guest, forced exits, interrupts and other vCPUs' SGIs reach a guest that
// never leaves on its own, and code the guest rewrites runs anew once the
// guest has invalidated it, on every vCPU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hv/aarch64_trap.h"
#include "platform/hv/executing.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kRam = 0x40000000;
constexpr size_t kRamSize = 0x10000;
constexpr uint64_t kDevice = 0x9000000;

// Hand-assembled instructions.
constexpr uint32_t kMovX1Device = 0xd2a12001;        // movz x1, #0x900, lsl #16
constexpr uint32_t kMovX6Ram = 0xd2a80006;           // movz x6, #0x4000, lsl #16
constexpr uint32_t kMovX7ReadOnly = 0xd2aa0007;      // movz x7, #0x5000, lsl #16
constexpr uint32_t kLdrW2X1 = 0xb9400022;            // ldr w2, [x1]
constexpr uint32_t kAddX2One = 0x91000442;           // add x2, x2, #1
constexpr uint32_t kStrW2X1Plus4 = 0xb9000422;       // str w2, [x1, #4]
constexpr uint32_t kLdrsbX4X1Plus8 = 0x39802024;     // ldrsb x4, [x1, #8]
constexpr uint32_t kLdrX5X1Plus16 = 0xf9400825;      // ldr x5, [x1, #16]
constexpr uint32_t kHvc5 = 0xd40000a2;               // hvc #5
constexpr uint32_t kSmc0 = 0xd4000003;               // smc #0
constexpr uint32_t kWfi = 0xd503207f;                // wfi
constexpr uint32_t kMrsUnknown = 0xd53bffe3;         // mrs x3, s3_3_c15_c15_7
constexpr uint32_t kMrsMpidr = 0xd53800a0;           // mrs x0, mpidr_el1
constexpr uint32_t kMrsPfr0 = 0xd5380401;            // mrs x1, id_aa64pfr0_el1
constexpr uint32_t kStrX2X6Plus0x800 = 0xf90400c2;   // str x2, [x6, #0x800]
constexpr uint32_t kStrW2X7 = 0xb90000e2;            // str w2, [x7]
constexpr uint32_t kLdrW8X7 = 0xb94000e8;            // ldr w8, [x7]
constexpr uint32_t kLdrW9X6Plus0x1000 = 0xb95000c9;  // ldr w9, [x6, #0x1000]
constexpr uint32_t kBranchSelf = 0x14000000;         // b .

uint64_t exceptionClass(const VcpuExit& e) { return e.exception.syndrome >> 26; }

// A VM with RAM at kRam holding the program, and one vCPU of this thread
// about to run it.
class Guest {
 public:
  explicit Guest(const std::vector<uint32_t>& program) {
    EXPECT_TRUE(hv.vmCreate(36));
    ram = static_cast<uint8_t*>(*hv.vmAllocate(kRamSize));
    std::memcpy(ram, program.data(), program.size() * 4);
    EXPECT_TRUE(hv.vmMap(ram, kRam, kRamSize, kMemoryRead | kMemoryWrite | kMemoryExec));
    auto created = hv.vcpuCreate();
    EXPECT_TRUE(created);
    vcpu = *created;
    EXPECT_TRUE(hv.vcpuSetReg(vcpu.id, Reg::kPC, kRam));
  }
  ~Guest() { EXPECT_TRUE(hv.vcpuDestroy(vcpu.id)); }

  const VcpuExit& run() {
    EXPECT_TRUE(hv.vcpuRun(vcpu.id));
    return *vcpu.exit;
  }
  uint64_t reg(Reg r) { return *hv.vcpuGetReg(vcpu.id, r); }
  uint64_t pc() { return reg(Reg::kPC); }
  void advance() { EXPECT_TRUE(hv.vcpuSetReg(vcpu.id, Reg::kPC, pc() + 4)); }

  // What the monitor's run loop does with a data abort: the transfer register
  // from the syndrome, then PC past the access.
  struct Seen {
    uint64_t address = 0;
    unsigned size = 0;
    bool write = false;
    uint64_t stored = 0;
  };
  Seen answerAbort(uint64_t loaded) {
    const VcpuExit& e = *vcpu.exit;
    EXPECT_EQ(e.reason, ExitReason::kException);
    EXPECT_EQ(exceptionClass(e), kClassDataAbort);
    uint64_t s = e.exception.syndrome;
    EXPECT_TRUE(s & 1ull << 24) << "no valid syndrome";
    Seen seen{.address = e.exception.physicalAddress,
              .size = 1u << ((s >> 22) & 3),
              .write = (s & 1ull << 6) != 0};
    Reg srt = X((s >> 16) & 31);
    if (seen.write) {
      seen.stored = reg(srt);
    } else {
      EXPECT_TRUE(hv.vcpuSetReg(vcpu.id, srt, loaded));
    }
    advance();
    return seen;
  }

  ExecutingHypervisor hv;
  uint8_t* ram = nullptr;
  CreatedVcpu vcpu;
};

TEST(ExecutingHypervisorTest, ExitsAsTheRunLoopDecodesThem) {
  Guest g({kMovX1Device, kLdrW2X1, kAddX2One, kStrW2X1Plus4, kLdrsbX4X1Plus8, kLdrX5X1Plus16, kHvc5,
           kSmc0, kWfi, kMrsUnknown, kBranchSelf});

  g.run();
  auto load = g.answerAbort(0x1234);
  EXPECT_EQ(load.address, kDevice);
  EXPECT_EQ(load.size, 4u);
  EXPECT_FALSE(load.write);

  g.run();
  auto store = g.answerAbort(0);
  EXPECT_EQ(store.address, kDevice + 4);
  EXPECT_TRUE(store.write);
  EXPECT_EQ(store.stored, 0x1235u);

  g.run();
  auto byte = g.answerAbort(0x80);
  EXPECT_EQ(byte.address, kDevice + 8);
  EXPECT_EQ(byte.size, 1u);

  g.run();
  auto wide = g.answerAbort(0x1122334455667788);
  EXPECT_EQ(wide.address, kDevice + 16);
  EXPECT_EQ(wide.size, 8u);

  const VcpuExit& hvc = g.run();
  ASSERT_EQ(hvc.reason, ExitReason::kException);
  EXPECT_EQ(exceptionClass(hvc), kClassHvc);
  EXPECT_EQ(hvc.exception.syndrome & 0xffff, 5u);
  EXPECT_EQ(g.pc(), kRam + 7 * 4) << "an HVC returns past itself";
  // The loads landed in their own registers with their own extension.
  EXPECT_EQ(g.reg(X(2)), 0x1235u);
  EXPECT_EQ(g.reg(X(4)), 0xffffffffffffff80u);
  EXPECT_EQ(g.reg(X(5)), 0x1122334455667788u);

  const VcpuExit& smc = g.run();
  EXPECT_EQ(exceptionClass(smc), kClassSmc);
  EXPECT_EQ(g.pc(), kRam + 7 * 4) << "a trapped SMC stays on itself";
  g.advance();

  const VcpuExit& wfi = g.run();
  EXPECT_EQ(exceptionClass(wfi), kClassWfx);
  EXPECT_EQ(g.pc(), kRam + 8 * 4);
  g.advance();

  const VcpuExit& mrs = g.run();
  ASSERT_EQ(exceptionClass(mrs), kClassSysReg);
  EXPECT_EQ(mrs.exception.syndrome & 1, 1u) << "a read";
  EXPECT_EQ((mrs.exception.syndrome >> 5) & 31, 3u) << "into x3";
  EXPECT_EQ(g.pc(), kRam + 9 * 4);
  g.advance();

  // A guest spinning in place leaves only when forced out.
  std::thread forcer([&] {
    std::this_thread::sleep_for(100ms);
    VcpuId ids[] = {g.vcpu.id};
    EXPECT_TRUE(g.hv.vcpusExit(ids));
  });
  const VcpuExit& spin = g.run();
  forcer.join();
  EXPECT_EQ(spin.reason, ExitReason::kCanceled);
  EXPECT_EQ(g.pc(), kRam + 10 * 4);
}

TEST(ExecutingHypervisorTest, MemoryStaysInTheGuestAndReadOnlyStoresLeave) {
  Guest g({kMovX6Ram, kMovX7ReadOnly, kAddX2One, kStrX2X6Plus0x800, kLdrW8X7, kStrW2X7, kHvc5});
  auto* flash = static_cast<uint8_t*>(*g.hv.vmAllocate(0x1000));
  std::memset(flash, 0x5a, 0x1000);
  ASSERT_TRUE(g.hv.vmMap(flash, 0x50000000, 0x1000, kMemoryRead | kMemoryExec));

  const VcpuExit& e = g.run();
  ASSERT_EQ(exceptionClass(e), kClassDataAbort) << "the store to read-only memory";
  auto store = g.answerAbort(0);
  EXPECT_EQ(store.address, 0x50000000u);
  EXPECT_TRUE(store.write);
  EXPECT_EQ(store.stored, 1u);

  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  uint64_t inRam = 0;
  std::memcpy(&inRam, g.ram + 0x800, 8);
  EXPECT_EQ(inRam, 1u) << "the store to RAM reached host memory";
  EXPECT_EQ(g.reg(X(8)), 0x5a5a5a5au) << "the load from read-only memory read it";
  EXPECT_EQ(flash[0], 0x5a) << "the refused store left the memory alone";
}

// A flash bank's command switches it between read-only memory and the
// monitor's device, again and again; the guest's RAM and code stay put.
TEST(ExecutingHypervisorTest, AReadOnlyBankSwitchedInAndOutReadsWhatItIs) {
  Guest g({kMovX6Ram, kMovX7ReadOnly, kLdrW8X7, kHvc5, kLdrW8X7, kHvc5, kLdrW8X7, kAddX2One,
           kStrX2X6Plus0x800, kHvc5});
  auto* flash = static_cast<uint8_t*>(*g.hv.vmAllocate(0x1000));
  std::memset(flash, 0x5a, 0x1000);
  ASSERT_TRUE(g.hv.vmMap(flash, 0x50000000, 0x1000, kMemoryRead));

  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(8)), 0x5a5a5a5au) << "read-array: the memory";

  ASSERT_TRUE(g.hv.vmUnmap(0x50000000, 0x1000));
  const VcpuExit& e = g.run();
  ASSERT_EQ(exceptionClass(e), kClassDataAbort) << "status: the device";
  auto load = g.answerAbort(0x00800080);
  EXPECT_EQ(load.address, 0x50000000u);
  EXPECT_FALSE(load.write);
  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(8)), 0x00800080u);

  std::memset(flash, 0xa5, 4);
  ASSERT_TRUE(g.hv.vmMap(flash, 0x50000000, 0x1000, kMemoryRead));
  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(8)), 0xa5a5a5a5u) << "read-array again: the memory as it is now";
  uint64_t inRam = 0;
  std::memcpy(&inRam, g.ram + 0x800, 8);
  EXPECT_EQ(inRam, 1u) << "RAM still reached host memory";
}

TEST(ExecutingHypervisorTest, AnAccessToMemoryGivenBackIsRetried) {
  Guest g({kMovX6Ram, kLdrW9X6Plus0x1000, kHvc5});
  ASSERT_TRUE(g.hv.vmUnmap(kRam, kRamSize));
  // The program stays; only the data page is missing.
  ASSERT_TRUE(g.hv.vmMap(g.ram, kRam, 0x1000, kMemoryRead | kMemoryWrite | kMemoryExec));
  uint32_t value = 0xfeedf00d;
  std::memcpy(g.ram + 0x1000, &value, 4);

  const VcpuExit& e = g.run();
  ASSERT_EQ(exceptionClass(e), kClassDataAbort);
  EXPECT_EQ(e.exception.physicalAddress, kRam + 0x1000);
  // As the monitor does for RAM: run again without moving PC, once mapped.
  ASSERT_TRUE(g.hv.vmMap(g.ram + 0x1000, kRam + 0x1000, kRamSize - 0x1000,
                         kMemoryRead | kMemoryWrite | kMemoryExec));
  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(9)), 0xfeedf00du);
}

TEST(ExecutingHypervisorTest, IdentityRegistersReadAsTheMonitorSetThem) {
  Guest g({kMrsMpidr, kMrsPfr0, kHvc5});
  ASSERT_TRUE(g.hv.vcpuSetSysReg(g.vcpu.id, SysReg::kMPIDR_EL1, 0x102));
  uint64_t pfr0 = *g.hv.vcpuGetSysReg(g.vcpu.id, SysReg::kID_AA64PFR0_EL1);
  ASSERT_TRUE(g.hv.vcpuSetSysReg(g.vcpu.id, SysReg::kID_AA64PFR0_EL1, pfr0 | 1ull << 24));

  EXPECT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 0x80000102u);
  EXPECT_EQ(g.reg(X(1)), pfr0 | 1ull << 24);
  EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, SysReg::kMPIDR_EL1), 0x102u);
}

TEST(ExecutingHypervisorTest, DestroyEndsAnAccessInFlight) {
  Guest* g = new Guest({kMovX1Device, kLdrW2X1, kHvc5});
  EXPECT_EQ(exceptionClass(g->run()), kClassDataAbort);
  delete g;  // destroys the vCPU while its access waits for an answer
}

TEST(ExecutingHypervisorTest, CallsFromAnotherThreadAreRefused) {
  Guest g({kHvc5});
  std::thread other([&] {
    EXPECT_EQ(g.hv.vcpuRun(g.vcpu.id).error(), kDenied);
    EXPECT_EQ(g.hv.vcpuGetReg(g.vcpu.id, Reg::kPC).error(), kDenied);
  });
  other.join();
  EXPECT_EQ(g.hv.vmDestroy().error(), kBusy) << "refused while a vCPU lives";
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// The guest side of taking an interrupt: GIC distributor and this CPU's
// redistributor and interface on, VBAR at kRam + 0x800, IRQs unmasked, then
// a spin. The IRQ vector (current EL, SP_EL1) acknowledges and calls HVC #1
// with the INTID in x0.
std::vector<uint32_t> interruptProgram(const std::vector<uint32_t>& arm) {
  std::vector<uint32_t> p = {
      0xd2a10001,  // movz x1, #0x800, lsl #16      GICD
      0x52800042,  // movz w2, #2
      0xb9000022,  // str w2, [x1]                 GICD_CTLR.EnableGrp1
      0xd2a10168,  // movz x8, #0x80b, lsl #16
      0x91040108,  // add x8, x8, #0x100           GICR SGI frame ISENABLER0
      0x52a10003,  // movz w3, #0x800, lsl #16     bit 27
      0xb9000103,  // str w3, [x8]
      0xd2801fe4,  // movz x4, #0xff
      0xd5184604,  // msr ICC_PMR_EL1, x4
      0xd2800025,  // movz x5, #1
      0xd518cce5,  // msr ICC_IGRPEN1_EL1, x5
      0xd2a80006,  // movz x6, #0x4000, lsl #16
      0x912000c6,  // add x6, x6, #0x800
      0xd518c006,  // msr VBAR_EL1, x6
  };
  p.insert(p.end(), arm.begin(), arm.end());
  p.push_back(0xd50342ff);  // msr daifclr, #2
  p.push_back(0x14000000);  // b .
  p.resize(0x280 / 4 + 0x800 / 4, 0xd503201f);
  p.push_back(0xd538cc00);  // mrs x0, ICC_IAR1_EL1
  p.push_back(0xd4000022);  // hvc #1
  return p;
}

TEST(ExecutingHypervisorTest, TheVirtualTimerInterruptIsTaken) {
  ExecutingHypervisor::Options options;
  Guest g(interruptProgram({
      0xd53be047,  // mrs x7, CNTVCT_EL0
      0x910400e7,  // add x7, x7, #0x100
      0xd51be347,  // msr CNTV_CVAL_EL0, x7
      0xd51be325,  // msr CNTV_CTL_EL0, x5         enabled, not masked
  }));
  // The GIC made after the vCPU, as a test can; the monitor makes it first.
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));

  const VcpuExit& e = g.run();
  ASSERT_EQ(exceptionClass(e), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 27u) << "the virtual timer's PPI acknowledged";
  uint64_t spin = kRam + 19 * 4;
  EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, static_cast<SysReg>(0xc201)), spin)  // ELR_EL1
      << "the interrupt returns to the spin";
}

TEST(ExecutingHypervisorTest, AnSpiRaisedByADeviceIsTaken) {
  Guest g(interruptProgram({
      0xd2a10009,  // movz x9, #0x800, lsl #16
      0x5280004a,  // movz w10, #2
      0xb901052a,  // str w10, [x9, #0x104]        GICD_ISENABLER1 bit 1: INTID 33
  }));
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
  std::thread device([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(g.hv.gicSetSpi(33, true));
  });
  const VcpuExit& e = g.run();
  device.join();
  ASSERT_EQ(exceptionClass(e), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 33u);
}

// The power button's pulse, raised and lowered at once, on an SPI the guest
// made edge-triggered (as the tables describe it): the edge is kept until
// the guest takes it.
TEST(ExecutingHypervisorTest, APulseOnAnEdgeTriggeredSpiIsTaken) {
  Guest g(interruptProgram({
      0xd2a10009,  // movz x9, #0x800, lsl #16
      0x52a0010b,  // movz w11, #0x8, lsl #16
      0xb90c092b,  // str w11, [x9, #0xc08]        GICD_ICFGR2: INTID 41 edge-triggered
      0x5280400a,  // movz w10, #0x200
      0xb901052a,  // str w10, [x9, #0x104]        GICD_ISENABLER1 bit 9: INTID 41
  }));
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
  std::atomic<bool> taken{false};
  std::thread button([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(g.hv.gicSetSpi(41, true));
    EXPECT_TRUE(g.hv.gicSetSpi(41, false));
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!taken && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    if (!taken) {
      VcpuId ids[] = {g.vcpu.id};
      EXPECT_TRUE(g.hv.vcpusExit(ids));
    }
  });
  const VcpuExit& e = g.run();
  taken = true;
  button.join();
  ASSERT_EQ(e.reason, ExitReason::kException) << "the pulse was lost";
  ASSERT_EQ(exceptionClass(e), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 41u);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// A guest busy with device accesses is still forced out, as the monitor's
// halt does before it destroys the vCPU.
TEST(ExecutingHypervisorTest, AForcedExitReachesAGuestBusyWithDevices) {
  Guest g({kMovX1Device, kLdrW2X1, 0x17ffffff});  // b .-4
  std::atomic<bool> forced{false};
  std::thread forcer([&] {
    std::this_thread::sleep_for(100ms);
    VcpuId ids[] = {g.vcpu.id};
    EXPECT_TRUE(g.hv.vcpusExit(ids));
    forced = true;
  });
  int accesses = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const VcpuExit& e = g.run();
    if (e.reason == ExitReason::kCanceled) break;
    ASSERT_EQ(exceptionClass(e), kClassDataAbort);
    g.answerAbort(0);
    ++accesses;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never forced out";
  }
  forcer.join();
  EXPECT_TRUE(forced);
  EXPECT_GT(accesses, 0);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// Device accesses of every width reach the monitor once each, whole, with the
// width the instruction has; what the monitor answers lands whole in the
// instruction's registers. The GIC's 64-bit registers stay in the backend.
TEST(ExecutingHypervisorTest, AccessesOfEveryWidthReachTheMonitorWhole) {
  struct Exit {
    uint64_t address;
    unsigned size;
    bool write;
    uint64_t stored;  // what a store carried
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> program;  // x1 = the device, x2 and x3 preset
    std::vector<uint64_t> answers;  // for each exit in turn
    std::vector<Exit> exits;
    std::vector<std::pair<unsigned, uint64_t>> regs;  // after the HVC
  };
  constexpr uint64_t kX2 = 0x0123456789abcdef, kX3 = 0xfedcba9876543210;
  const Case cases[] = {
      {"8-byte load",
       {kMovX1Device, 0xf9400825 /* ldr x5, [x1, #16] */, kHvc5},
       {0x1122334455667788},
       {{kDevice + 16, 8, false, 0}},
       {{5, 0x1122334455667788}}},
      {"8-byte store",
       {kMovX1Device, 0xf9000c22 /* str x2, [x1, #24] */, kHvc5},
       {0},
       {{kDevice + 24, 8, true, kX2}},
       {}},
      {"8-byte store of xzr",
       {kMovX1Device, 0xf900003f /* str xzr, [x1] */, kHvc5},
       {0},
       {{kDevice, 8, true, 0}},
       {}},
      {"pair load: two 8-byte loads",
       {kMovX1Device, 0xa9400c22 /* ldp x2, x3, [x1] */, kHvc5},
       {0xaaaaaaaabbbbbbbb, 0xccccccccdddddddd},
       {{kDevice, 8, false, 0}, {kDevice + 8, 8, false, 0}},
       {{2, 0xaaaaaaaabbbbbbbb}, {3, 0xccccccccdddddddd}}},
      {"pair store: two 8-byte stores",
       {kMovX1Device, 0xa9000c22 /* stp x2, x3, [x1] */, kHvc5},
       {0, 0},
       {{kDevice, 8, true, kX2}, {kDevice + 8, 8, true, kX3}},
       {}},
      {"4-byte load with sign extension",
       {kMovX1Device, 0xb9800824 /* ldrsw x4, [x1, #8] */, kHvc5},
       {0x80000000},
       {{kDevice + 8, 4, false, 0}},
       {{4, 0xffffffff80000000}}},
      {"2-byte load",
       {kMovX1Device, 0x79400024 /* ldrh w4, [x1] */, kHvc5},
       {0xbeef},
       {{kDevice, 2, false, 0}},
       {{4, 0xbeef}}},
      {"a 4-byte load after an 8-byte one is not taken for its piece",
       {kMovX1Device, 0xf9400825 /* ldr x5, [x1, #16] */, 0xb9401426 /* ldr w6, [x1, #20] */,
        kHvc5},
       {0x1122334455667788, 0x99},
       {{kDevice + 16, 8, false, 0}, {kDevice + 20, 4, false, 0}},
       {{5, 0x1122334455667788}, {6, 0x99}}},
      {"GIC IROUTER written and read back whole, in the backend",
       {0xd2a10001,  // movz x1, #0x800, lsl #16
        0x91401821,  // add x1, x1, #0x6, lsl #12
        0x91040021,  // add x1, x1, #0x100        GICD_IROUTER32
        0xf9000022,  // str x2, [x1]
        0xf9400025,  // ldr x5, [x1]
        kHvc5},
       {},
       {},
       {{5, kX2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guest g(c.program);
    ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
    ASSERT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(2), kX2));
    ASSERT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(3), kX3));
    for (size_t i = 0; i < c.exits.size(); ++i) {
      const VcpuExit& e = g.run();
      ASSERT_EQ(exceptionClass(e), kClassDataAbort) << "exit " << i;
      auto seen = g.answerAbort(c.answers[i]);
      EXPECT_EQ(seen.address, c.exits[i].address) << "exit " << i;
      EXPECT_EQ(seen.size, c.exits[i].size) << "exit " << i;
      EXPECT_EQ(seen.write, c.exits[i].write) << "exit " << i;
      if (seen.write) {
        EXPECT_EQ(seen.stored, c.exits[i].stored) << "exit " << i;
      }
    }
    ASSERT_EQ(exceptionClass(g.run()), kClassHvc) << "no further exits";
    for (auto [r, want] : c.regs) EXPECT_EQ(g.reg(X(r)), want) << "x" << r;
  }
}

uint64_t hostNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The counters the guest reads: 1 GHz, the physical one the host's absolute
// time, the virtual one that less the offset the monitor set.
TEST(ExecutingHypervisorTest, TheVirtualCounterRunsTheOffsetBehind) {
  const uint64_t now = hostNanoseconds();
  struct Case {
    const char* name;
    uint64_t offset;
  } cases[] = {
      {"no offset", 0},
      {"the machine's start: the count begins near 0", now},
      {"an hour behind the host", now - 3600'000'000'000},
      {"ahead of the host: the count wraps", now + 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guest g({0xd53be001,  // mrs x1, CNTFRQ_EL0
             0xd53be022,  // mrs x2, CNTPCT_EL0
             0xd53be043,  // mrs x3, CNTVCT_EL0
             0xd53be025,  // mrs x5, CNTPCT_EL0
             kHvc5});
    ASSERT_TRUE(g.hv.vcpuSetVtimerOffset(g.vcpu.id, c.offset));
    uint64_t before = hostNanoseconds();
    ASSERT_EQ(exceptionClass(g.run()), kClassHvc);
    uint64_t after = hostNanoseconds();
    EXPECT_EQ(g.reg(X(1)), 1'000'000'000u);
    uint64_t physical = g.reg(X(2)), virt = g.reg(X(3));
    EXPECT_GE(physical, before);
    EXPECT_LE(physical, after);
    // Read just after the physical count, less the offset.
    EXPECT_LE(virt - (physical - c.offset), after - before);
    EXPECT_GE(g.reg(X(5)), physical);
  }
}

// The virtual timer compares its value with the virtual count: with an
// offset far from 0 either way, the interrupt comes when the virtual count
// reaches it, neither at once nor never.
TEST(ExecutingHypervisorTest, TheVirtualTimerFiresOnTheVirtualCount) {
  const uint64_t now = hostNanoseconds();
  struct Case {
    const char* name;
    uint64_t offset;
  } cases[] = {
      {"no offset", 0},
      {"the virtual count far behind the physical one", now - 1000},
      {"the virtual count far ahead of the physical one", now + (uint64_t{1} << 62)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> program = interruptProgram({
        0xd53be047,  // mrs x7, CNTVCT_EL0
        0xd2a05f4a,  // movz x10, #0x2fa, lsl #16  50 ms
        0x8b0a00e7,  // add x7, x7, x10
        0xd51be347,  // msr CNTV_CVAL_EL0, x7
        0xd51be325,  // msr CNTV_CTL_EL0, x5
    });
    // The handler also reads the virtual count it was taken at.
    program.insert(program.end() - 1, 0xd53be049);  // mrs x9, CNTVCT_EL0
    Guest g(program);
    ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
    ASSERT_TRUE(g.hv.vcpuSetVtimerOffset(g.vcpu.id, c.offset));
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      auto until = std::chrono::steady_clock::now() + 10s;
      while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
      VcpuId ids[] = {g.vcpu.id};
      if (!done) {
        EXPECT_TRUE(g.hv.vcpusExit(ids));
      }
    });
    const VcpuExit& e = g.run();
    done = true;
    watchdog.join();
    ASSERT_EQ(e.reason, ExitReason::kException) << "the timer never fired";
    ASSERT_EQ(exceptionClass(e), kClassHvc);
    EXPECT_EQ(g.reg(X(0)), 27u);
    EXPECT_GE(static_cast<int64_t>(g.reg(X(9)) - g.reg(X(7))), 0) << "taken before its time";
  }
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// The system registers the tests below set and read, as MRS encodes them.
constexpr auto kEsrEl1 = static_cast<SysReg>(0xc290);
constexpr auto kElrEl1 = static_cast<SysReg>(0xc201);
constexpr auto kFarEl1 = static_cast<SysReg>(0xc300);
constexpr auto kVbarEl1 = static_cast<SysReg>(0xc600);
constexpr auto kMairEl1 = static_cast<SysReg>(0xc510);
constexpr auto kTcrEl1 = static_cast<SysReg>(0xc102);
constexpr auto kTtbr0El1 = static_cast<SysReg>(0xc100);

// An IRQ taken from EL0 runs the vectors at EL1: the guest drops to EL0 to
// spin there, and the vector for an IRQ from a lower level reads CurrentEL.
TEST(ExecutingHypervisorTest, AnInterruptFromEl0RunsItsVectorAtEl1) {
  auto p = interruptProgram({
      0xd53be047,  // mrs x7, CNTVCT_EL0
      0x910400e7,  // add x7, x7, #0x100
      0xd51be347,  // msr CNTV_CVAL_EL0, x7
      0xd51be325,  // msr CNTV_CTL_EL0, x5
      0xd518401f,  // msr SPSR_EL1, xzr             EL0, interrupts unmasked
      0x10000089,  // adr x9, .+16                  the spin below
      0xd5184029,  // msr ELR_EL1, x9
      0xd69f03e0,  // eret
  });
  p.resize((0x800 + 0x480) / 4, 0xd503201f);
  p.push_back(0xd5384240);  // mrs x0, CurrentEL
  p.push_back(0xd4000042);  // hvc #2
  Guest g(p);
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));

  const VcpuExit& e = g.run();
  ASSERT_EQ(exceptionClass(e), kClassHvc);
  EXPECT_EQ(e.exception.syndrome & 0xffff, 2u) << "from the lower level's IRQ vector";
  EXPECT_EQ(g.reg(X(0)), 1u << 2) << "CurrentEL reads EL1";
  EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, kElrEl1), kRam + 23 * 4) << "back to the EL0 spin";
}

// A guest with its MMU on: its code runs at a virtual alias of RAM, its
// device addresses are translated before the monitor sees them, HVC is
// decoded where the guest runs it, and its own exceptions (SVC, BRK, an
// undefined instruction, a load its tables do not map) go to its vectors
// with the architecture's syndrome, return address and fault address.
TEST(ExecutingHypervisorTest, AGuestWithItsMmuOnTakesItsOwnExceptions) {
  constexpr uint64_t kCode = 0xc0000000;      // level-1 entry 3: RAM
  constexpr uint64_t kDeviceVa = 0x89000000;  // entry 2: the first gigabyte
  constexpr uint64_t kUnmapped = 0x100000000;
  constexpr uint64_t kTables = 0x8000;
  struct Case {
    const char* name;
    uint32_t insn;
    uint64_t exceptionClass;
    uint64_t issMask;
    uint64_t iss;
    uint64_t returnOffset;
    std::optional<uint64_t> faultAddress;
  };
  const Case cases[] = {
      {"svc #0x42", 0xd4000841, 0x15, 0xffff, 0x42, 4, std::nullopt},
      {"brk #3", 0xd4200060, 0x3c, 0xffff, 3, 0, std::nullopt},
      {"an undefined instruction", 0x00000000, 0x00, 0, 0, 0, std::nullopt},
      {"a load its tables do not map", 0xf9400083, 0x25, 0x3f, 0x05, 0, kUnmapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> program = {
        0xd2b12001,  // movz x1, #0x8900, lsl #16     the device through its alias
        kLdrW2X1,    //
        kHvc5,       //
        0xd2c00024,  // movz x4, #1, lsl #32           nothing maps it
        c.insn,
    };
    program.resize((0x800 + 0x200) / 4, 0xd503201f);
    program.push_back(0xd40000e2);  // hvc #7: the vector for the current level
    Guest g(program);
    auto block = [](uint64_t pa, unsigned attr) {
      return pa | 1ull << 10 | 3ull << 8 | attr << 2 | 1;  // AF, inner shareable
    };
    uint64_t table[4] = {0, 0, block(0, 0), block(kRam, 1)};
    table[1] = block(kRam, 1);
    std::memcpy(g.ram + kTables, table, sizeof table);
    auto set = [&](SysReg r, uint64_t v) { EXPECT_TRUE(g.hv.vcpuSetSysReg(g.vcpu.id, r, v)); };
    set(kMairEl1, 0xff00);  // attribute 0 device, 1 normal write-back
    set(kTcrEl1, 25 | 1u << 8 | 1u << 10 | 3u << 12 | 1u << 23);  // 39-bit, TTBR1 off
    set(kTtbr0El1, kRam + kTables);
    set(kVbarEl1, kCode + 0x800);
    set(SysReg::kSCTLR_EL1, 0x30d00800 | 1u << 12 | 1u << 2 | 1u);
    EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, Reg::kPC, kCode));

    g.run();
    auto load = g.answerAbort(0);
    EXPECT_EQ(load.address, kDevice) << "the physical address behind " << kDeviceVa;

    const VcpuExit& hvc = g.run();
    ASSERT_EQ(exceptionClass(hvc), kClassHvc);
    EXPECT_EQ(hvc.exception.syndrome & 0xffff, 5u);
    EXPECT_EQ(g.pc(), kCode + 3 * 4);

    const VcpuExit& vector = g.run();
    ASSERT_EQ(exceptionClass(vector), kClassHvc);
    ASSERT_EQ(vector.exception.syndrome & 0xffff, 7u) << "the guest's vector ran";
    uint64_t esr = *g.hv.vcpuGetSysReg(g.vcpu.id, kEsrEl1);
    EXPECT_EQ(esr >> 26, c.exceptionClass);
    EXPECT_EQ(esr & c.issMask, c.iss);
    EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, kElrEl1), kCode + 4 * 4 + c.returnOffset);
    if (c.faultAddress) {
      EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, kFarEl1), *c.faultAddress);
    }
  }
}

// Code the guest rewrites runs anew once the guest has invalidated it as the
// architecture asks: by address (at the alias it wrote through or at the one
// it runs at) or all of it. The guest calls a function, rewrites its first
// instruction through another virtual alias of its RAM (or a device does, on
// the host's side), does the maintenance, and calls it again. The guest has
// written the page through that alias before its first call, which is what
// makes the emulator lose sight of the rewrite on its own.
TEST(ExecutingHypervisorTest, RewrittenCodeRunsAfterTheGuestInvalidatesIt) {
  constexpr uint64_t kCode = 0xc0000000;   // level-1 entry 3: RAM, where the code runs
  constexpr uint64_t kAlias = 0x40000000;  // entry 1: RAM again, where it is written
  constexpr uint64_t kTables = 0x8000;
  constexpr unsigned kFunction = 16;            // the called function's first word
  constexpr uint32_t kReturnsOne = 0xd2800020;  // movz x0, #1
  constexpr uint32_t kReturnsTwo = 0xd2800040;  // movz x0, #2
  constexpr uint32_t kNop = 0xd503201f;
  struct Case {
    const char* name;
    uint32_t maintenance;
    uint64_t x9;  // the address an invalidation by address names
    bool byDevice = false;
  };
  const Case cases[] = {
      {"ic ivau at the alias written", 0xd50b7529, kAlias + kFunction * 4},
      {"ic ivau at the address run", 0xd50b7529, kCode + kFunction * 4},
      {"ic ivau inside the line", 0xd50b7529, kCode + kFunction * 4 + 8},
      {"ic iallu", 0xd508751f, 0},
      {"ic ialluis", 0xd508711f, 0},
      {"ic ivau after a device wrote the code", 0xd50b7529, kAlias + kFunction * 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> program = {
        kMovX6Ram,                       // x6: the RAM's other alias
        0xb94040c4,                      // ldr w4, [x6, #kFunction * 4]
        0xb90040c4,                      // str w4, [x6, #kFunction * 4]: the alias written first
        0x94000000 | (kFunction - 3),    // bl function
        0xd4000022,                      // hvc #1
        c.byDevice ? kNop : 0xb90040c3,  // str w3, [x6, #kFunction * 4]
        c.maintenance,                   //
        0xd5033b9f,                      // dsb ish
        0xd5033fdf,                      // isb
        0x94000000 | (kFunction - 9),    // bl function
        0xd4000042,                      // hvc #2
    };
    program.resize(kFunction, kNop);
    program.push_back(kReturnsOne);
    program.push_back(0xd65f03c0);  // ret
    Guest g(program);
    auto block = [](uint64_t pa) { return pa | 1ull << 10 | 3ull << 8 | 1ull << 2 | 1; };
    uint64_t table[4] = {0, block(kRam), 0, block(kRam)};
    std::memcpy(g.ram + kTables, table, sizeof table);
    auto set = [&](SysReg r, uint64_t v) { EXPECT_TRUE(g.hv.vcpuSetSysReg(g.vcpu.id, r, v)); };
    set(kMairEl1, 0xff00);                                        // attribute 1 normal write-back
    set(kTcrEl1, 25 | 1u << 8 | 1u << 10 | 3u << 12 | 1u << 23);  // 39-bit, TTBR1 off
    set(kTtbr0El1, kRam + kTables);
    set(SysReg::kSCTLR_EL1, 0x30d00800 | 1u << 12 | 1u << 2 | 1u);
    EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, Reg::kPC, kCode));
    EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(3), kReturnsTwo));
    EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(9), c.x9));

    const VcpuExit& first = g.run();
    ASSERT_EQ(exceptionClass(first), kClassHvc);
    ASSERT_EQ(first.exception.syndrome & 0xffff, 1u);
    EXPECT_EQ(g.reg(X(0)), 1u) << "the function as first written";
    if (c.byDevice) std::memcpy(g.ram + kFunction * 4, &kReturnsTwo, 4);

    const VcpuExit& second = g.run();
    ASSERT_EQ(exceptionClass(second), kClassHvc);
    ASSERT_EQ(second.exception.syndrome & 0xffff, 2u);
    EXPECT_EQ(g.reg(X(0)), 2u) << "the function as rewritten";
  }
}

// Code one vCPU rewrites and invalidates runs anew on another, whose
// emulator translated it before and never saw the store.
TEST(ExecutingHypervisorTest, CodeInvalidatedByOneVcpuRunsAnewOnAnother) {
  constexpr unsigned kFunction = 16, kWriter = 32;
  constexpr uint32_t kNop = 0xd503201f;
  std::vector<uint32_t> program = {
      0x94000000 | kFunction,        // bl function
      0xd4000022,                    // hvc #1
      0x94000000 | (kFunction - 2),  // bl function
      0xd4000042,                    // hvc #2
  };
  program.resize(kFunction, kNop);
  program.push_back(0xd2800020);  // movz x0, #1
  program.push_back(0xd65f03c0);  // ret
  program.resize(kWriter, kNop);
  for (uint32_t insn : {kMovX6Ram,
                        0xb90040c3u,     // str w3, [x6, #kFunction * 4]
                        0xd50b7529u,     // ic ivau, x9
                        0xd5033b9fu,     // dsb ish
                        0xd5033fdfu,     // isb
                        0xd4000062u}) {  // hvc #3
    program.push_back(insn);
  }
  Guest g(program);
  auto writer = g.hv.vcpuCreate();
  ASSERT_TRUE(writer);
  EXPECT_TRUE(g.hv.vcpuSetReg(writer->id, Reg::kPC, kRam + kWriter * 4));
  EXPECT_TRUE(g.hv.vcpuSetReg(writer->id, X(3), 0xd2800040));  // movz x0, #2
  EXPECT_TRUE(g.hv.vcpuSetReg(writer->id, X(9), kRam + kFunction * 4));

  ASSERT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 1u) << "the function as first written";
  ASSERT_TRUE(g.hv.vcpuRun(writer->id));
  ASSERT_EQ(exceptionClass(*writer->exit), kClassHvc);
  ASSERT_EQ(writer->exit->exception.syndrome & 0xffff, 3u);
  ASSERT_EQ(exceptionClass(g.run()), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 2u) << "the function as the other vCPU rewrote it";
  EXPECT_TRUE(g.hv.vcpuDestroy(writer->id));
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

constexpr uint32_t kNop = 0xd503201f;

// Forces a vCPU out should it still be in the guest after 10 s, so that what
// never reaches it fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(Hypervisor& hv, VcpuId id)
      : thread_([this, &hv, id] {
          auto until = std::chrono::steady_clock::now() + 10s;
          while (!done_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
          }
          VcpuId ids[] = {id};
          if (!done_) {
            EXPECT_TRUE(hv.vcpusExit(ids));
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A second vCPU of the guest's VM with this affinity, run from `entry` on a
// thread of its own (a vCPU belongs to the thread that made it, as the
// monitor runs each on its own) until it first leaves the guest.
class AnotherVcpu {
 public:
  AnotherVcpu(Guest& g, uint64_t entry, uint64_t mpidr)
      : thread_([this, &g, entry, mpidr] {
          auto created = g.hv.vcpuCreate();
          ASSERT_TRUE(created);
          EXPECT_TRUE(g.hv.vcpuSetSysReg(created->id, SysReg::kMPIDR_EL1, mpidr));
          EXPECT_TRUE(g.hv.vcpuSetReg(created->id, Reg::kPC, entry));
          {
            Watchdog watchdog(g.hv, created->id);
            EXPECT_TRUE(g.hv.vcpuRun(created->id));
          }
          exit = *created->exit;
          x0 = *g.hv.vcpuGetReg(created->id, X(0));
          EXPECT_TRUE(g.hv.vcpuDestroy(created->id));
        }) {}
  void join() { thread_.join(); }

  VcpuExit exit{};
  uint64_t x0 = 0;

 private:
  std::thread thread_;
};

// A WFI traps only when it would wait. With IRQs masked, the virtual timer
// enabled and due at once signals the core, so the WFI goes straight on and
// the interrupt is taken at the unmask; disabled, nothing is signalled and
// the WFI leaves.
TEST(ExecutingHypervisorTest, AWfiWithAnInterruptSignalledGoesStraightOn) {
  struct Case {
    const char* name;
    uint32_t timerControl;  // msr CNTV_CTL_EL0 from x5 (1: enabled) or xzr
    uint64_t wantClass;
  };
  for (const Case& c :
       {Case{"timer due", 0xd51be325, kClassHvc}, Case{"timer off", 0xd51be33f, kClassWfx}}) {
    SCOPED_TRACE(c.name);
    Guest g(interruptProgram({
        0xd53be047,      // mrs x7, CNTVCT_EL0
        0xd51be347,      // msr CNTV_CVAL_EL0, x7        due at once
        c.timerControl,  // msr CNTV_CTL_EL0
        kWfi,
    }));
    ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
    const VcpuExit& e = g.run();
    ASSERT_EQ(e.reason, ExitReason::kException);
    EXPECT_EQ(exceptionClass(e), c.wantClass);
    if (c.wantClass == kClassHvc) {
      EXPECT_EQ(g.reg(X(0)), 27u);
    } else {
      EXPECT_EQ(g.pc(), kRam + 17 * 4) << "trapped at the WFI itself";
    }
  }
}

// An interrupt that comes while the guest has IRQs masked waits for the
// guest to unmask them and is taken there: the guest counts a long loop down
// with the virtual timer's interrupt pending from its start.
TEST(ExecutingHypervisorTest, AnInterruptPendingWhileMaskedIsTakenAtTheUnmask) {
  Guest g(interruptProgram({
      0xd53be047,  // mrs x7, CNTVCT_EL0
      0xd51be347,  // msr CNTV_CVAL_EL0, x7        due at once
      0xd51be325,  // msr CNTV_CTL_EL0, x5
      0xd2a00203,  // movz x3, #0x10, lsl #16     2^20 rounds
      0xf1000463,  // subs x3, x3, #1
      0x54ffffe1,  // b.ne .-4
  }));
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
  const VcpuExit* e = nullptr;
  {
    Watchdog watchdog(g.hv, g.vcpu.id);
    e = &g.run();
  }
  ASSERT_EQ(e->reason, ExitReason::kException) << "never taken";
  ASSERT_EQ(exceptionClass(*e), kClassHvc);
  EXPECT_EQ(g.reg(X(0)), 27u);
  EXPECT_EQ(g.reg(X(3)), 0u) << "taken while masked";
  EXPECT_EQ(*g.hv.vcpuGetSysReg(g.vcpu.id, static_cast<SysReg>(0xc201)), kRam + 21 * 4)
      << "taken at the unmask, returning to the spin after it";
}

// An SGI one vCPU sends reaches another that spins in the guest with its
// interrupts unmasked, and so never leaves the emulator on its own.
TEST(ExecutingHypervisorTest, AnSgiReachesAnotherVcpuSpinningInTheGuest) {
  constexpr unsigned kReceiver = 0x2000 / 4;  // its code; its vectors 0x800 on
  std::vector<uint32_t> program = {
      0xd2a02000,  // movz x0, #0x100, lsl #16      SGI 1
      0xf2800040,  // movk x0, #2                   to affinity 1
      0xd518cba0,  // msr ICC_SGI1R_EL1, x0
      0xd4000062,  // hvc #3
  };
  program.resize(kReceiver, kNop);
  for (uint32_t insn : {
           0xd2a10001u,  // movz x1, #0x800, lsl #16    GICD
           0x52800042u,  // movz w2, #2
           0xb9000022u,  // str w2, [x1]               GICD_CTLR.EnableGrp1
           0xd2a101a8u,  // movz x8, #0x80d, lsl #16   the second redistributor's SGI frame
           0x91040108u,  // add x8, x8, #0x100         ISENABLER0
           0x52800043u,  // movz w3, #2                SGI 1
           0xb9000103u,  // str w3, [x8]
           0xd2801fe4u,  // movz x4, #0xff
           0xd5184604u,  // msr ICC_PMR_EL1, x4
           0xd2800025u,  // movz x5, #1
           0xd518cce5u,  // msr ICC_IGRPEN1_EL1, x5
           0xd2a80006u,  // movz x6, #0x4000, lsl #16
           0xf2850006u,  // movk x6, #0x2800           VBAR_EL1: the receiver's vectors
           0xd518c006u,  // msr VBAR_EL1, x6
           0xd50342ffu,  // msr daifclr, #2
           0x14000000u,  // b .
       }) {
    program.push_back(insn);
  }
  program.resize(kReceiver + (0x800 + 0x280) / 4, kNop);
  program.push_back(0xd538cc00);  // mrs x0, ICC_IAR1_EL1
  program.push_back(0xd4000022);  // hvc #1
  Guest g(program);
  ASSERT_TRUE(g.hv.gicCreate({.distributorBase = 0x8000000, .redistributorBase = 0x80a0000}));
  AnotherVcpu receiver(g, kRam + kReceiver * 4, 1);
  std::this_thread::sleep_for(200ms);  // spinning by then
  ASSERT_EQ(exceptionClass(g.run()), kClassHvc);
  receiver.join();
  ASSERT_EQ(receiver.exit.reason, ExitReason::kException) << "the SGI never reached it";
  ASSERT_EQ(exceptionClass(receiver.exit), kClassHvc);
  EXPECT_EQ(receiver.x0, 1u) << "SGI 1 acknowledged";
}

// Code one vCPU rewrites and invalidates runs anew on another that keeps
// calling it all the while, without leaving the emulator on its own.
TEST(ExecutingHypervisorTest, CodeInvalidatedByOneVcpuRunsAnewOnAnotherRunningIt) {
  constexpr unsigned kFunction = 16, kRunner = 32;
  std::vector<uint32_t> program = {
      kMovX6Ram,
      0xb90040c3,  // str w3, [x6, #kFunction * 4]
      0xd50b7529,  // ic ivau, x9
      0xd5033b9f,  // dsb ish
      0xd5033fdf,  // isb
      0xd4000062,  // hvc #3
  };
  program.resize(kFunction, kNop);
  program.push_back(0xd2800020);  // movz x0, #1
  program.push_back(0xd65f03c0);  // ret
  program.resize(kRunner, kNop);
  program.push_back(0x94000000 | ((kFunction - kRunner) & 0x3ffffff));  // bl function
  program.push_back(0xf100081f);                                        // cmp x0, #2
  program.push_back(0x54ffffc1);                                        // b.ne .-8
  program.push_back(0xd4000042);                                        // hvc #2
  Guest g(program);
  EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(3), 0xd2800040));  // movz x0, #2
  EXPECT_TRUE(g.hv.vcpuSetReg(g.vcpu.id, X(9), kRam + kFunction * 4));
  AnotherVcpu runner(g, kRam + kRunner * 4, 1);
  std::this_thread::sleep_for(200ms);  // running the function as first written by then
  ASSERT_EQ(exceptionClass(g.run()), kClassHvc);
  runner.join();
  ASSERT_EQ(runner.exit.reason, ExitReason::kException) << "still running the old code";
  ASSERT_EQ(exceptionClass(runner.exit), kClassHvc);
  EXPECT_EQ(runner.exit.exception.syndrome & 0xffff, 2u);
}

}  // namespace
}  // namespace hv
