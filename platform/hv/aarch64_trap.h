// The exception syndromes (ESR_EL2 values) that a vCPU exit carries, built by
// a backend that runs guest code in an emulator rather than in hardware: the
// hardware would write them on a trap to EL2, the emulator does not, so the
// backend composes them from the instruction and the access it saw.
//
//   if (auto s = hv::trapSyndrome(insn)) exit.exception.syndrome = *s;
#ifndef PLATFORM_HV_AARCH64_TRAP_H_
#define PLATFORM_HV_AARCH64_TRAP_H_

#include <cstdint>
#include <optional>

namespace hv {

inline constexpr uint64_t kClassWfx = 0x01;
inline constexpr uint64_t kClassHvc = 0x16;
inline constexpr uint64_t kClassSmc = 0x17;
inline constexpr uint64_t kClassSysReg = 0x18;
inline constexpr uint64_t kClassInstructionAbort = 0x20;
inline constexpr uint64_t kClassDataAbort = 0x24;

// A syndrome of the class with the 32-bit-instruction bit set.
uint64_t syndromeOf(uint64_t exceptionClass, uint64_t iss = 0);

// The syndrome a trap of this A64 instruction would report: HVC, SMC, WFI,
// WFE, and MRS or MSR of a system register. Nothing for other instructions.
std::optional<uint64_t> trapSyndrome(uint32_t insn);

bool isHvc(uint32_t insn);
bool isWfi(uint32_t insn);

// A data abort with a valid instruction syndrome: an access of size bytes
// (1, 2, 4 or 8) through register srt.
uint64_t dataAbortSyndrome(unsigned size, bool write, unsigned srt);

}  // namespace hv

#endif  // PLATFORM_HV_AARCH64_TRAP_H_
