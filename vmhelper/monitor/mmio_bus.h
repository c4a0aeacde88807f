// The MMIO bus: the device regions of guest-physical memory, and what a vCPU
// calls when the guest loads or stores there. Also the shared peripheral
// interrupt a device drives.
//
//   bus.add(Layout::uart, Layout::uartSize, &uart);  // before any vCPU runs
//   if (auto hit = bus.find(address)) hit->device->read(hit->offset, 4);
//   SPI{Layout::uartSPI, &hv}.set(true);             // INTID 33 high
//
// Thread-safety: regions are added before the vCPUs start; after that the bus
// is only read, from any vCPU thread, without a lock. Devices are called on
// vCPU threads concurrently and serialise themselves.
#ifndef VMHELPER_MONITOR_MMIO_BUS_H_
#define VMHELPER_MONITOR_MMIO_BUS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/hv/hypervisor.h"

namespace vz {

class MMIODevice {
 public:
  virtual ~MMIODevice() = default;
  // offset is from the region's base; size is 1, 2, 4 or 8 bytes. The value
  // is in the low bytes.
  virtual uint64_t read(uint64_t offset, int size) = 0;
  virtual void write(uint64_t offset, int size, uint64_t value) = 0;
};

class MMIOBus {
 public:
  struct Hit {
    MMIODevice* device;
    uint64_t offset;
  };

  // REQUIRES: no vCPU runs yet; device outlives the bus's use.
  void add(uint64_t base, uint64_t size, MMIODevice* device);
  // The first region, in the order added, that holds address.
  std::optional<Hit> find(uint64_t address) const;

 private:
  struct Region {
    uint64_t base;
    uint64_t size;
    MMIODevice* device;
  };
  std::vector<Region> regions_;
};

// A shared peripheral interrupt whose level a device drives.
struct SPI {
  uint32_t number = 0;
  hv::Hypervisor* hv = nullptr;

  // Drives INTID number + 32 to level.
  void set(bool level) const;
};

}  // namespace vz

#endif  // VMHELPER_MONITOR_MMIO_BUS_H_
