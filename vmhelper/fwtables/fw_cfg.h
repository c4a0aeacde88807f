// The firmware configuration device: named files the monitor prepares before
// the first vCPU runs, read by the UEFI firmware through a big-endian
// selector, a data register that streams the selected item, and a DMA
// register that has whole items copied into guest RAM.
//
//   FwCfg fwcfg(memory, {{"etc/acpi/rsdp", rsdp}, {"etc/acpi/tables", blob}});
//   bus.add(Layout::fwCfg, FwCfg::size, &fwcfg);
//
// Items: 0x0000 the signature "QEMU", 0x0001 the interface ID (traditional and
// DMA), 0x0019 the file directory, 0x0020 + n the n-th file. Guest faults
// never fail here: bytes past an item read 0, and a DMA record that cannot be
// served is answered with the error status.
//
// Thread-safety: every vCPU thread may access the registers; one lock
// serialises them, so a DMA transfer is atomic with respect to other
// accesses. The items never change after construction.
#ifndef VMHELPER_FWTABLES_FW_CFG_H_
#define VMHELPER_FWTABLES_FW_CFG_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/mmio_bus.h"

namespace vz {

struct FwCfgFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

class FwCfg : public MMIODevice {
 public:
  static constexpr uint64_t size = 24;
  static constexpr uint16_t signatureKey = 0x0000;
  static constexpr uint16_t interfaceKey = 0x0001;
  static constexpr uint16_t directoryKey = 0x0019;
  static constexpr uint16_t firstFileKey = 0x0020;
  static constexpr size_t nameLength = 56;

  // DMA control bits.
  static constexpr uint32_t dmaError = 0x01;
  static constexpr uint32_t dmaRead = 0x02;
  static constexpr uint32_t dmaSkip = 0x04;
  static constexpr uint32_t dmaSelect = 0x08;
  static constexpr uint32_t dmaWrite = 0x10;

  // REQUIRES: at most 65,504 files, each name at most 56 bytes, each size
  // within 32 bits; a breach stops the process.
  FwCfg(GuestMemory& memory, const std::vector<FwCfgFile>& files);

  uint64_t read(uint64_t offset, int size) override;
  void write(uint64_t offset, int size, uint64_t value) override;

 private:
  uint8_t itemByteLocked(uint64_t position) const;
  void dmaLocked(uint64_t record);

  std::map<uint16_t, std::vector<uint8_t>> items_;
  GuestMemory& memory_;
  std::mutex lock_;
  uint16_t selected_ = 0;  // guarded by lock_
  uint64_t offset_ = 0;    // guarded by lock_
  uint64_t dmaHigh_ = 0;   // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_FWTABLES_FW_CFG_H_
