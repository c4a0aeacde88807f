// Drives the PL031's registers with accesses built from raw bytes, with a
// clock that answers from the input too, so that the sanitizers see the
// counter's arithmetic at every clock value and load.
//
// Input: the clock's seconds (u64, cut to 40 bits), then accesses of 11 bytes each: kind
// (bit 0 write, bits 1-2 the size 1, 2, 4 or 8), offset u16, value u64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vmhelper/monitor/pl031.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  uint64_t raw;
  std::memcpy(&raw, data, 8);
  // The host's clock, anywhere from 1970 to far beyond any real date: it is
  // the guest's values that range freely.
  int64_t now = static_cast<int64_t>(raw % (uint64_t{1} << 40));
  vz::PL031 rtc([now] { return now; });
  for (std::size_t at = 8; at + 11 <= size; at += 11) {
    int width = 1 << ((data[at] >> 1) & 3);
    uint64_t offset = static_cast<uint64_t>(data[at + 1] | data[at + 2] << 8);
    uint64_t value;
    std::memcpy(&value, data + at + 3, 8);
    if (data[at] & 1) {
      rtc.write(offset, width, value);
    } else {
      (void)rtc.read(offset, width);
    }
  }
  return 0;
}
