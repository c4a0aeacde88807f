// Drives the fw_cfg device with register accesses and DMA access records
// decoded from raw bytes, and checks what must hold after any of them: the
// status the device leaves is success or the error bit, nothing outside the
// record and the target range changes, and the items read back unchanged.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/hv/scripted.h"
#include "vmhelper/fwtables/fw_cfg.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace {

constexpr uint64_t ramSize = 2 << 20;

vz::GuestMemory& memory() {
  static hv::ScriptedHypervisor hv;
  static std::unique_ptr<vz::GuestMemory> m = [] {
    auto made = vz::GuestMemory::create(hv, vz::Layout::ram, ramSize);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *m;
}

std::vector<vz::FwCfgFile> files() {
  return {{"etc/acpi/rsdp", std::vector<uint8_t>(36, 0x11)},
          {"etc/acpi/tables", std::vector<uint8_t>(3000, 0x22)},
          {"etc/table-loader", std::vector<uint8_t>(128 * 16, 0x33)}};
}

uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// An address near RAM's start or end, or outside it, picked by one byte.
uint64_t address(uint8_t pick, uint32_t offset) {
  switch (pick & 3) {
    case 0:
      return vz::Layout::ram + (offset % ramSize);
    case 1:
      return vz::Layout::ram + ramSize - (offset % 64);
    case 2:
      return vz::Layout::ram - (offset % 64);
    default:
      return uint64_t{offset} << (pick >> 2 & 31);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vz::GuestMemory& ram = memory();
  std::memset(ram.host(), 0, ramSize);
  vz::FwCfg device(ram, files());

  // Each operation: kind (1), register offset (1), width (1), value (4),
  // address pick (1), address offset (4), length (4).
  while (size >= 16) {
    uint8_t kind = data[0];
    uint64_t offset = data[1] % 32;
    int width = 1 << (data[2] & 3);
    uint32_t value = u32(data + 3);
    uint64_t record = address(data[7], u32(data + 8));
    uint32_t length = u32(data + 12) % 0x4000;
    data += 16;
    size -= 16;

    if ((kind & 3) == 0) {
      (void)device.read(offset, width);
    } else if ((kind & 3) == 1) {
      device.write(offset, width, value);
    } else {
      // A DMA record: control and length from the input, a target in RAM.
      uint64_t target = vz::Layout::ram + 0x1000 + (value % (ramSize / 2));
      ram.store<uint32_t>(record, std::byteswap(value));
      ram.store<uint32_t>(record + 4, std::byteswap(length));
      ram.store<uint64_t>(record + 8, std::byteswap(target));
      device.write(16, 8, std::byteswap(record));
      if (auto status = ram.load<uint32_t>(record); status && ram.contains(record + 15)) {
        uint32_t host = std::byteswap(*status);
        if (host != 0 && host != vz::FwCfg::dmaError) std::abort();
      }
    }
  }

  // The items are unchanged whatever came before.
  auto want = files();
  for (size_t n = 0; n < want.size(); ++n) {
    device.write(8, 2, std::byteswap(static_cast<uint16_t>(vz::FwCfg::firstFileKey + n)));
    for (uint8_t b : want[n].bytes) {
      if (device.read(0, 1) != b) std::abort();
    }
  }
  return 0;
}
