// Feeds syndromes, device values and register values to the vCPU's exit
// decoders and checks what must hold for any of them: sizes and register
// numbers in range, stores masked to the access, loads masked or sign-extended
// exactly as the syndrome asks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vmhelper/machine/exit_decode.h"

namespace {

uint64_t take(const std::uint8_t*& data, std::size_t& size) {
  uint64_t v = 0;
  std::size_t n = size < 8 ? size : 8;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

uint64_t mask(int size) { return size == 8 ? ~0ull : (1ull << (8 * size)) - 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uint64_t syndrome = take(data, size);
  uint64_t device = take(data, size);
  uint64_t reg = take(data, size);

  vz::DataAbort a = vz::decodeDataAbort(syndrome);
  if (a.size != 1 && a.size != 2 && a.size != 4 && a.size != 8) std::abort();
  if (a.srt > 31) std::abort();
  if ((vz::storeValue(a, reg) & ~mask(a.size)) != 0) std::abort();

  uint64_t loaded = vz::loadValue(a, device);
  if ((loaded & mask(a.size)) != (device & mask(a.size))) std::abort();
  bool extended = a.signExtend && a.size < 8;
  if (!extended && (loaded & ~mask(a.size)) != 0) std::abort();
  if (extended) {
    bool negative = (device >> (8 * a.size - 1)) & 1;
    uint64_t upper = loaded & ~mask(a.size);
    uint64_t expected =
        negative ? (a.sixtyFour ? ~mask(a.size) : ~mask(a.size) & 0xFFFFFFFFull) : 0;
    if (upper != expected) std::abort();
  }

  vz::SysRegTrap t = vz::decodeSysRegTrap(syndrome);
  if (t.rt > 31 || t.op0 > 3 || t.op1 > 7 || t.op2 > 7 || t.crn > 15 || t.crm > 15) std::abort();
  if ((vz::sysRegKey(syndrome) & (31u << 5)) != 0) std::abort();
  return 0;
}
