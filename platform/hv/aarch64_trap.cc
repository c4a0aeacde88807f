/*
 * Builds arm64 exception syndrome values, either by decoding a trapped instruction word or from
 * the details of a data access, with syndromeOf packing both kinds.
 */
#include "platform/hv/aarch64_trap.h"

namespace hv {
namespace {

constexpr uint64_t kIL = 1ull << 25;

uint64_t bits(uint32_t v, unsigned lo, unsigned n) { return (v >> lo) & ((1u << n) - 1); }

}  // namespace

// The class sits from bit 26 up and bit 25 marks a 32-bit instruction; masking iss to 25 bits
// keeps it out of both.
uint64_t syndromeOf(uint64_t exceptionClass, uint64_t iss) {
  return exceptionClass << 26 | kIL | (iss & 0x1ffffff);
}

bool isHvc(uint32_t insn) { return (insn & 0xffe0001f) == 0xd4000002; }
bool isWfi(uint32_t insn) { return insn == 0xd503207f; }

std::optional<uint64_t> trapSyndrome(uint32_t insn) {
  if (isHvc(insn)) return syndromeOf(kClassHvc, bits(insn, 5, 16));
  if ((insn & 0xffe0001f) == 0xd4000003) return syndromeOf(kClassSmc, bits(insn, 5, 16));
  if (isWfi(insn)) return syndromeOf(kClassWfx);
  if (insn == 0xd503205f) return syndromeOf(kClassWfx, 1);
  // MRS and MSR (register): 1101 0101 00 L 1 op0<1> ... ; op0 is 2 or 3.
  if ((insn & 0xffd00000) == 0xd5100000) {
    bool read = insn & (1u << 21);
    // The syndrome orders the fields op0, op2, op1, CRn, Rt, CRm, direction, unlike the
    // instruction, so each is moved separately.
    uint64_t iss = bits(insn, 19, 2) << 20 | bits(insn, 5, 3) << 17 | bits(insn, 16, 3) << 14 |
                   bits(insn, 12, 4) << 10 | bits(insn, 0, 5) << 5 | bits(insn, 8, 4) << 1 |
                   (read ? 1 : 0);
    return syndromeOf(kClassSysReg, iss);
  }
  return std::nullopt;
}

uint64_t dataAbortSyndrome(unsigned size, bool write, unsigned srt) {
  // A 4-byte write from register 3 gives sas 2 and an iss of 0x1830040. Sizes other than 1, 2 and
  // 4 are encoded as 8 bytes.
  uint64_t sas = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
  uint64_t iss = 1ull << 24 | sas << 22 | (uint64_t{srt} & 31) << 16 |
                 (size == 8 ? 1ull << 15 : 0) | (write ? 1ull << 6 : 0);
  return syndromeOf(kClassDataAbort, iss);
}

}  // namespace hv
