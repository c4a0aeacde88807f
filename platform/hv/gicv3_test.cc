/*
 * Drives the GICv3 model through register frames by address, system registers by CPU index, and
 * interrupt lines through setLevel. Each test builds its own two-CPU Board, so no state carries
 * over between tests. hasPending stands for the signal to a CPU; reading kIar1 then acknowledges
 * the interrupt and writing kEoir1 ends it.
 */
#include "platform/hv/gicv3.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

constexpr uint64_t kDist = 0x8000000;
constexpr uint64_t kRedist = 0x80a0000;
// System register numbers pack op0:op1:CRn:CRm:op2 into 2, 3, 4, 4 and 3 bits: 0xc230 is 3, 0, 4,
// 6, 0.
constexpr uint16_t kPmr = 0xc230;
constexpr uint16_t kIar1 = 0xc660;
constexpr uint16_t kEoir1 = 0xc661;
constexpr uint16_t kSgi1r = 0xc65d;
constexpr uint16_t kIgrpen1 = 0xc667;

// A GIC with two CPUs whose interfaces take group 1 at any priority.
struct Board {
  Board() {
    gic.addCpu(0x0);
    gic.addCpu(0x1);
    gic.write(kDist, 4, 2);  // EnableGrp1
    for (int cpu = 0; cpu < 2; ++cpu) {
      gic.writeSysReg(cpu, kPmr, 0xff);
      gic.writeSysReg(cpu, kIgrpen1, 1);
    }
  }
  // The SGI and PPI registers are in the second 64 KiB frame of a CPU's redistributor.
  uint64_t sgiFrame(int cpu) { return kRedist + cpu * Gicv3::kRedistributorSize + 0x10000; }
  Gicv3 gic{kDist, kRedist};
};

TEST(Gicv3Test, IdentifiesItselfAsTheGuestExpects) {
  Board b;
  EXPECT_EQ(b.gic.read(kDist + 0x4, 4) & 31, 31u) << "1020 INTIDs";
  EXPECT_EQ((b.gic.read(kDist + 0xffe8, 4) >> 4) & 15, 3u) << "GICv3";
  EXPECT_EQ(b.gic.read(kRedist + 0x8, 4) & (1u << 4), 0u) << "CPU 0's frame is not the last";
  EXPECT_NE(b.gic.read(kRedist + Gicv3::kRedistributorSize + 0x8, 4) & (1u << 4), 0u);
  EXPECT_EQ(b.gic.read(kRedist + Gicv3::kRedistributorSize + 0xc, 4), 1u) << "affinity 0.0.0.1";
  EXPECT_TRUE(b.gic.claims(kRedist + 2 * Gicv3::kRedistributorSize - 4));
  EXPECT_FALSE(b.gic.claims(kRedist + 2 * Gicv3::kRedistributorSize));
}

TEST(Gicv3Test, LevelSpiIsAcknowledgedOnceAndPendsAgainWhileHigh) {
  Board b;
  // Each enable register holds 32 INTIDs, so 33 is bit 1 of the second word, at 0x100 + 4.
  b.gic.write(kDist + 0x104, 4, 1u << 1);  // enable INTID 33, routed to affinity 0
  b.gic.setLevel(-1, 33, true);
  EXPECT_TRUE(b.gic.hasPending(0));
  EXPECT_FALSE(b.gic.hasPending(1));
  EXPECT_EQ(b.gic.readSysReg(0, kIar1), 33u);
  EXPECT_FALSE(b.gic.hasPending(0)) << "active, so not signalled again";
  b.gic.writeSysReg(0, kEoir1, 33);
  EXPECT_TRUE(b.gic.hasPending(0)) << "the line is still high";
  b.gic.setLevel(-1, 33, false);
  EXPECT_FALSE(b.gic.hasPending(0));
  EXPECT_EQ(b.gic.readSysReg(0, kIar1), Gicv3::kSpurious);
}

TEST(Gicv3Test, PriorityMaskAndRoutingDecideWhoSeesAnInterrupt) {
  Board b;
  b.gic.write(kDist + 0x104, 4, 1u << 2);      // INTID 34
  // Priorities take one byte per INTID: 34 is at 0x422, byte 2 of this word, hence the shift by
  // 16.
  b.gic.write(kDist + 0x420, 4, 0x80u << 16);  // priority 0x80
  b.gic.writeSysReg(0, kPmr, 0x80);
  b.gic.setLevel(-1, 34, true);
  EXPECT_FALSE(b.gic.hasPending(0)) << "masked by PMR";
  // Only a priority value strictly below the mask passes, so 0x80 is held back at 0x80 and let
  // through at 0x88.
  b.gic.writeSysReg(0, kPmr, 0x88);
  EXPECT_TRUE(b.gic.hasPending(0));
  // The interrupt is already pending here, so it has to move to the new target.
  b.gic.write(kDist + 0x6000 + 8 * 34, 4, 1);  // route to affinity 1
  EXPECT_FALSE(b.gic.hasPending(0));
  EXPECT_TRUE(b.gic.hasPending(1));
}

TEST(Gicv3Test, SgiReachesTheListedCpuAndPpiIsPerCpu) {
  Board b;
  b.gic.write(b.sgiFrame(1) + 0x100, 4, 1u << 5 | 1u << 27);
  b.gic.writeSysReg(0, kSgi1r, uint64_t{5} << 24 | 1u << 1);  // SGI 5 to Aff0 1
  EXPECT_TRUE(b.gic.hasPending(1));
  EXPECT_EQ(b.gic.readSysReg(1, kIar1), 5u);
  b.gic.writeSysReg(1, kEoir1, 5);
  EXPECT_FALSE(b.gic.hasPending(1)) << "an edge is taken once";
  b.gic.setLevel(0, 27, true);
  EXPECT_FALSE(b.gic.hasPending(0)) << "CPU 0 has not enabled its PPI";
  b.gic.setLevel(1, 27, true);
  EXPECT_EQ(b.gic.readSysReg(1, kIar1), 27u);
}

}  // namespace
}  // namespace hv
