/*
 * Checks the composed syndromes bit by bit against hand-encoded A64 instructions and sample
 * accesses, without running an emulator.
 */
#include "platform/hv/aarch64_trap.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// A syndrome is the class shifted left by 26, bit 25, and the details: hvc #0x1234 gives 0x16 <<
// 26 | 1 << 25 | 0x1234 = 0x5a001234.
TEST(TrapSyndromeTest, InstructionsThatTrap) {
  struct Case {
    const char* name;
    uint32_t insn;
    std::optional<uint64_t> syndrome;
  } cases[] = {
      {"hvc #0", 0xd4000002, 0x5a000000},
      {"hvc #0x1234", 0xd4024682, 0x5a001234},
      {"smc #0", 0xd4000003, 0x5e000000},
      {"wfi", 0xd503207f, 0x06000000},
      {"wfe", 0xd503205f, 0x06000001},
      // mrs x3, s3_3_c15_c15_7: op0 3 op2 7 op1 3 CRn 15 Rt 3 CRm 15, read.
      {"mrs", 0xd53bffe3,
       0x62000000 | 3u << 20 | 7u << 17 | 3u << 14 | 15u << 10 | 3u << 5 | 15u << 1 | 1},
      // msr icc_sre_el1, x5: op0 3 op1 0 CRn 12 CRm 12 op2 5, write.
      {"msr", 0xd518cca5, 0x62000000 | 3u << 20 | 5u << 17 | 12u << 10 | 5u << 5 | 12u << 1},
      {"svc #0", 0xd4000001, std::nullopt},
      {"nop", 0xd503201f, std::nullopt},
      {"sys (dc civac)", 0xd50b7e20, std::nullopt},
      {"ldr w2, [x1]", 0xb9400022, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals means a nullopt row fails on any syndrome returned, even 0.
    EXPECT_EQ(trapSyndrome(c.insn), c.syndrome) << c.name;
  }
}

TEST(TrapSyndromeTest, DataAbortFields) {
  uint64_t s = dataAbortSyndrome(8, true, 7);
  EXPECT_EQ(s >> 26, kClassDataAbort);
  EXPECT_TRUE(s & 1ull << 24);    // ISV
  EXPECT_EQ((s >> 22) & 3, 3u);   // SAS
  EXPECT_EQ((s >> 16) & 31, 7u);  // SRT
  EXPECT_TRUE(s & 1ull << 15);    // SF
  EXPECT_TRUE(s & 1ull << 6);     // WnR
  // SAS is the base-2 logarithm of the size: 8 bytes gave 3 above, 1 byte gives 0.
  EXPECT_EQ((dataAbortSyndrome(1, false, 0) >> 22) & 3, 0u);
  // A 4-byte access is expected to use a 32-bit register, so SF stays clear.
  EXPECT_FALSE(dataAbortSyndrome(4, false, 0) & 1ull << 15);
}

}  // namespace
}  // namespace hv
