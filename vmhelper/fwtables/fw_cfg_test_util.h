// Test support: the firmware's side of fw_cfg. Reads the file directory and
// files through the device's registers (selector, data and DMA, as the UEFI
// firmware does) and runs the ACPI loader script over them in guest RAM.
#ifndef VMHELPER_FWTABLES_FW_CFG_TEST_UTIL_H_
#define VMHELPER_FWTABLES_FW_CFG_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vmhelper/fwtables/fw_cfg.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/mmio_bus.h"

namespace vz::test {

// One DMA record at record asking for control (big-endian fields), and the
// status word the device left there (host order).
inline uint32_t fwCfgDMA(MMIODevice& device, GuestMemory& memory, uint64_t record, uint32_t control,
                         uint32_t length, uint64_t address) {
  memory.store<uint32_t>(record, std::byteswap(control));
  memory.store<uint32_t>(record + 4, std::byteswap(length));
  memory.store<uint64_t>(record + 8, std::byteswap(address));
  device.write(16, 4, std::byteswap(static_cast<uint32_t>(record >> 32)));
  device.write(20, 4, std::byteswap(static_cast<uint32_t>(record)));
  return std::byteswap(*memory.load<uint32_t>(record));
}

// The bytes of the item at key, read through the data register.
inline std::vector<uint8_t> fwCfgItem(MMIODevice& device, uint16_t key, size_t length) {
  device.write(8, 2, std::byteswap(key));
  std::vector<uint8_t> out;
  while (out.size() < length) {
    uint64_t word = device.read(0, 8);
    for (int i = 0; i < 8 && out.size() < length; ++i) out.push_back(word >> (8 * i));
  }
  return out;
}

struct FwCfgEntry {
  uint32_t size;
  uint16_t key;
};

inline std::map<std::string, FwCfgEntry> fwCfgDirectory(MMIODevice& device) {
  auto head = fwCfgItem(device, FwCfg::directoryKey, 4);
  uint32_t count = uint32_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
  auto all = fwCfgItem(device, FwCfg::directoryKey, 4 + 64 * size_t{count});
  std::map<std::string, FwCfgEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = all.data() + 4 + 64 * i;
    uint32_t size = uint32_t{e[0]} << 24 | e[1] << 16 | e[2] << 8 | e[3];
    uint16_t key = static_cast<uint16_t>(e[4] << 8 | e[5]);
    std::string name(reinterpret_cast<const char*>(e + 8),
                     strnlen(reinterpret_cast<const char*>(e + 8), 56));
    out[name] = {size, key};
  }
  return out;
}

// Runs "etc/table-loader" as the firmware does: files are fetched by DMA
// into RAM from `from` on, pointers patched, checksums filled in. Returns
// each allocated file's guest address.
inline std::map<std::string, uint64_t> runTableLoader(MMIODevice& device, GuestMemory& memory,
                                                      uint64_t from) {
  auto dir = fwCfgDirectory(device);
  uint64_t record = from;
  uint64_t next = from + 0x1000;
  auto fetch = [&](const std::string& name, uint64_t at) {
    auto e = dir.at(name);
    EXPECT_EQ(fwCfgDMA(device, memory, record,
                       uint32_t{e.key} << 16 | FwCfg::dmaSelect | FwCfg::dmaRead, e.size, at),
              0u);
  };
  uint64_t loaderAt = next;
  fetch("etc/table-loader", loaderAt);
  size_t loaderSize = dir.at("etc/table-loader").size;
  next += (loaderSize + 0xFFF) & ~uint64_t{0xFFF};

  std::map<std::string, uint64_t> placed;
  auto nameAt = [&](uint64_t at) {
    const char* p = reinterpret_cast<const char*>(memory.pointer(at, 56));
    return std::string(p, strnlen(p, 56));
  };
  auto u32 = [&](uint64_t at) { return *memory.load<uint32_t>(at); };
  for (size_t c = 0; c + 128 <= loaderSize; c += 128) {
    uint64_t cmd = loaderAt + c;
    switch (u32(cmd)) {
      case 1: {
        std::string file = nameAt(cmd + 4);
        uint32_t align = u32(cmd + 60);
        next = (next + align - 1) / align * align;
        placed[file] = next;
        fetch(file, next);
        next += dir.at(file).size;
        break;
      }
      case 2: {
        uint64_t dest = placed.at(nameAt(cmd + 4));
        uint64_t src = placed.at(nameAt(cmd + 60));
        uint32_t offset = u32(cmd + 116);
        uint8_t width = *memory.load<uint8_t>(cmd + 120);
        uint64_t value = 0;
        std::memcpy(&value, memory.pointer(dest + offset, width), width);
        value += src;
        std::memcpy(memory.pointer(dest + offset, width), &value, width);
        break;
      }
      case 3: {
        uint64_t file = placed.at(nameAt(cmd + 4));
        uint32_t offset = u32(cmd + 60), start = u32(cmd + 64), length = u32(cmd + 68);
        uint8_t* p = memory.pointer(file, start + length);
        p[offset] = 0;
        uint8_t sum = 0;
        for (uint32_t i = start; i < start + length; ++i) sum += p[i];
        p[offset] = static_cast<uint8_t>(-sum);
        break;
      }
      default:
        ADD_FAILURE() << "unknown loader command " << u32(cmd);
    }
  }
  return placed;
}

}  // namespace vz::test

#endif  // VMHELPER_FWTABLES_FW_CFG_TEST_UTIL_H_
