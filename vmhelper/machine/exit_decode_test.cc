/*
 * Checks the decoders against syndromes that the scripted hypervisor builds from named fields, so
 * encoder and decoder must agree on each bit position. Load cases go through the decoder before
 * loadValue, which ties the width and sign rules to the decoded flags. The system-register test
 * covers the fields and the key by which repeated traps are recognised.
 */
#include "vmhelper/machine/exit_decode.h"

#include <gtest/gtest.h>

#include "platform/hv/scripted.h"

namespace vz {
namespace {

struct LoadCase {
  const char* name;
  hv::Step::Access access;
  uint64_t device;
  uint64_t want;
};

// Device values carry bits above the access size on purpose: a byte load of 0x1F80 must give 0x80.
TEST(DataAbortTest, LoadsAreMaskedAndSignExtended) {
  const LoadCase cases[] = {
      {"byte, SSE, SF",
       {.size = 1, .signExtend = true, .sixtyFour = true},
       0x80,
       0xFFFFFFFFFFFFFF80},
      {"byte, SSE, 32-bit register", {.size = 1, .signExtend = true}, 0x80, 0xFFFFFF80},
      {"byte, SSE, positive", {.size = 1, .signExtend = true, .sixtyFour = true}, 0x7F, 0x7F},
      {"byte without SSE", {.size = 1, .sixtyFour = true}, 0x1F80, 0x80},
      {"half, SSE",
       {.size = 2, .signExtend = true, .sixtyFour = true},
       0x12348000,
       0xFFFFFFFFFFFF8000},
      {"word, SSE, SF",
       {.size = 4, .signExtend = true, .sixtyFour = true},
       0x80000000,
       0xFFFFFFFF80000000},
      {"word, SSE, 32-bit register", {.size = 4, .signExtend = true}, 0x80000000, 0x80000000},
      {"word, high bits from the device dropped", {.size = 4}, 0xAABBCCDD11223344, 0x11223344},
      {"doubleword untouched",
       {.size = 8, .signExtend = true},
       0x8000000000000001,
       0x8000000000000001},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since the rows share the same expectations.
    SCOPED_TRACE(c.name);
    DataAbort a = decodeDataAbort(hv::Step::mmio(c.access).exit.exception.syndrome);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.size, static_cast<int>(c.access.size));
    EXPECT_EQ(loadValue(a, c.device), c.want);
  }
}

TEST(DataAbortTest, FieldsOfTheSyndrome) {
  auto s = hv::Step::mmio({.size = 2, .srt = 17, .write = true}).exit.exception.syndrome;
  DataAbort a = decodeDataAbort(s);
  EXPECT_TRUE(a.valid);
  EXPECT_TRUE(a.write);
  EXPECT_EQ(a.srt, 17u);
  EXPECT_EQ(a.size, 2);
  // Two bytes are stored, so 0x123456789 is cut to 0x6789.
  EXPECT_EQ(storeValue(a, 0x123456789), 0x6789u);
  EXPECT_EQ(exceptionClass(s), 0x24u);
  // With the valid bit clear, the remaining fields must not be used.
  EXPECT_FALSE(decodeDataAbort(hv::Step::abortWithoutSyndrome(0).exit.exception.syndrome).valid);
}

// Reads into registers 5 and 9 must share one key, while a write through register 5 needs another,
// because the direction bit is part of the key.
TEST(SysRegTrapTest, FieldsAndKeyLeaveOutRt) {
  auto read5 = hv::Step::sysReg(true, 3, 0, 15, 2, 1, 5).exit.exception.syndrome;
  auto read9 = hv::Step::sysReg(true, 3, 0, 15, 2, 1, 9).exit.exception.syndrome;
  auto write5 = hv::Step::sysReg(false, 3, 0, 15, 2, 1, 5).exit.exception.syndrome;
  SysRegTrap t = decodeSysRegTrap(read5);
  EXPECT_TRUE(t.read);
  EXPECT_EQ(t.rt, 5u);
  EXPECT_EQ(t.op0, 3u);
  EXPECT_EQ(t.op1, 0u);
  EXPECT_EQ(t.crn, 15u);
  EXPECT_EQ(t.crm, 2u);
  EXPECT_EQ(t.op2, 1u);
  EXPECT_EQ(sysRegKey(read5), sysRegKey(read9));
  EXPECT_NE(sysRegKey(read5), sysRegKey(write5));
}

}  // namespace
}  // namespace vz
