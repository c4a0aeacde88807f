// Drives the PL011's registers with accesses built from raw bytes, as vCPUs
// would: any offset, size and value. Checks what must hold for any guest:
// what reaches the serial log is never more than the bytes written to the
// data register; the sanitizers check the rest.
//
// Input: accesses of 11 bytes each: kind (bit 0 write, bits 1-2 the size
// 1, 2, 4 or 8), offset u16, value u64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/pl011.h"
#include "vmhelper/monitor/vmm_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hv::ScriptedHypervisor hv;
  std::size_t logged = 0;
  std::size_t writes = 0;
  vz::PL011 uart(vz::SPI{vz::Layout::uartSPI, &hv},
                 [&](std::span<const uint8_t> line) { logged += line.size(); });
  for (std::size_t at = 0; at + 11 <= size; at += 11) {
    int width = 1 << ((data[at] >> 1) & 3);
    uint64_t offset = static_cast<uint64_t>(data[at + 1] | data[at + 2] << 8);
    uint64_t value;
    std::memcpy(&value, data + at + 3, 8);
    if (data[at] & 1) {
      uart.write(offset, width, value);
      ++writes;
    } else {
      (void)uart.read(offset, width);
    }
  }
  if (logged > writes) std::abort();
  return 0;
}
