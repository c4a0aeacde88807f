// The generic ECAM PCI host bridge the virtio devices sit behind: the
// configuration space (bus 0, function 0 of each occupied slot), the memory
// window the BARs live in, the four shared level-triggered INTx lines, and
// the bridge's device-tree node.
//
//   PCIHost host(&hv);
//   auto transport = std::make_shared<VirtioPCI>(device, memory, 1, host);
//   host.add(1, transport);
//   bus.add(PCILayout::ecam, PCILayout::ecamSize, &host.config());
//   bus.add(PCILayout::mmio, PCILayout::mmioSize, &host.window());
//
// Thread-safety: functions are added before the guest runs and only read
// afterwards; setINTx may be called from any thread.
#ifndef VMHELPER_VIRTIO_PCI_HOST_H_
#define VMHELPER_VIRTIO_PCI_HOST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/hv/hypervisor.h"
#include "vmhelper/monitor/fdt.h"
#include "vmhelper/monitor/mmio_bus.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {

class PCIHost {
 public:
  // Bus 0 has device numbers 0 to 31, each served as function 0 only, and
  // slot 0 stays empty: 31 functions at most.
  static constexpr int lastSlot = 31;

  class Config : public MMIODevice {
   public:
    explicit Config(PCIHost& host) : host_(host) {}
    uint64_t read(uint64_t offset, int size) override;
    void write(uint64_t offset, int size, uint64_t value) override;

   private:
    VirtioPCI* function(uint64_t offset) const;
    PCIHost& host_;
  };

  class Window : public MMIODevice {
   public:
    explicit Window(PCIHost& host) : host_(host) {}
    uint64_t read(uint64_t offset, int size) override;
    void write(uint64_t offset, int size, uint64_t value) override;

   private:
    // The function whose BAR covers the guest address, and the offset in it.
    std::pair<VirtioPCI*, uint64_t> route(uint64_t offset) const;
    PCIHost& host_;
  };

  // INTx levels go to hv's GIC; nullptr drives nothing.
  explicit PCIHost(hv::Hypervisor* hv);
  // Lets the functions go first: their devices' threads raise interrupts
  // through the host until they are stopped.
  ~PCIHost();
  PCIHost(const PCIHost&) = delete;
  PCIHost& operator=(const PCIHost&) = delete;

  // REQUIRES: the guest does not run yet; 1 <= slot <= lastSlot.
  void add(int slot, std::shared_ptr<VirtioPCI> function);
  std::vector<int> slots() const;
  VirtioPCI* function(int slot) const;
  static int line(int slot) { return slot % 4; }
  void setINTx(int slot, bool level);
  void node(FDT& fdt, uint32_t gic) const;

  Config& config() { return config_; }
  Window& window() { return window_; }

 private:
  hv::Hypervisor* const hv_;
  std::map<int, std::shared_ptr<VirtioPCI>> functions_;
  Config config_{*this};
  Window window_{*this};
  std::mutex lock_;
  std::map<int, std::set<int>> asserted_;  // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_PCI_HOST_H_
