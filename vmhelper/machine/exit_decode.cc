/*
 * Unpacks syndrome words into field structs by shifts and masks, and fits values to the access
 * width that decodeDataAbort found.
 */
#include "vmhelper/machine/exit_decode.h"

namespace vz {
namespace {

// Eight bytes are handled apart, since shifting a 64-bit value by 64 is undefined.
uint64_t sizeMask(int size) { return size >= 8 ? ~0ull : (1ull << (size * 8)) - 1; }

}  // namespace

DataAbort decodeDataAbort(uint64_t syndrome) {
  DataAbort a;
  a.valid = (syndrome >> 24) & 1;
  a.size = 1 << ((syndrome >> 22) & 3);
  a.signExtend = (syndrome >> 21) & 1;
  a.srt = (syndrome >> 16) & 31;
  a.sixtyFour = (syndrome >> 15) & 1;
  a.write = (syndrome >> 6) & 1;
  return a;
}

uint64_t storeValue(const DataAbort& abort, uint64_t reg) { return reg & sizeMask(abort.size); }

uint64_t loadValue(const DataAbort& abort, uint64_t value) {
  value &= sizeMask(abort.size);
  if (!abort.signExtend || abort.size >= 8) return value;
  // A byte 0x80 has its sign at bit 7, so it fills to 0xFFFFFFFFFFFFFF80, and a 32-bit register
  // keeps 0xFFFFFF80.
  uint64_t sign = 1ull << (abort.size * 8 - 1);
  if (value & sign) value |= ~sizeMask(abort.size);
  return abort.sixtyFour ? value : value & 0xFFFFFFFFull;
}

SysRegTrap decodeSysRegTrap(uint64_t syndrome) {
  SysRegTrap t;
  t.read = syndrome & 1;
  t.crm = (syndrome >> 1) & 15;
  t.rt = (syndrome >> 5) & 31;
  t.crn = (syndrome >> 10) & 15;
  t.op1 = (syndrome >> 14) & 7;
  t.op2 = (syndrome >> 17) & 7;
  t.op0 = (syndrome >> 20) & 3;
  return t;
}

}  // namespace vz
