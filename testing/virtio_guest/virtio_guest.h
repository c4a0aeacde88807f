// A virtio-pci driver as a guest runs it, for device tests: it probes a
// function through the host bridge's configuration space (IDs, BAR sizing and
// placement, memory decoding, the capability list), negotiates features, sets
// up queues in guest RAM, sets DRIVER_OK, builds descriptor chains, notifies,
// and reaps the used ring.
//
//   hv::ScriptedHypervisor hv;
//   qmtest::GuestMachine machine(hv, 64 << 20);
//   auto& guest = machine.add(std::make_shared<vz::VirtioEntropy>());
//   guest.start();                                   // probe, features, queues, DRIVER_OK
//   uint16_t head = guest.submit(0, {VirtioGuest::in(64)});
//   guest.notify(0);
//   auto used = guest.waitUsed(0);                   // {head, 64}
//   auto bytes = guest.buffer(0, head, 0);
//
// Thread-safety: a driver is used from one test thread; devices run on their
// own threads and meet it only in guest RAM and the used ring.
#ifndef TESTING_VIRTIO_GUEST_VIRTIO_GUEST_H_
#define TESTING_VIRTIO_GUEST_VIRTIO_GUEST_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/virtio/pci_host.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"

namespace qmtest {

// Bump allocation of guest RAM for rings and buffers.
class GuestHeap {
 public:
  GuestHeap(vz::GuestMemory& memory, uint64_t from) : memory_(memory), next_(from) {}
  // A zeroed range of length bytes at a multiple of align.
  uint64_t alloc(uint64_t length, uint64_t align = 16);

 private:
  vz::GuestMemory& memory_;
  uint64_t next_;
};

class VirtioGuest {
 public:
  // Descriptor flags.
  static constexpr uint16_t next = 1;
  static constexpr uint16_t write = 2;
  static constexpr uint16_t indirect = 4;

  // A buffer of a chain: bytes the device reads, or length bytes it writes.
  struct Buffer {
    std::vector<uint8_t> bytes;
    uint32_t length = 0;
    bool writable = false;
  };
  static Buffer out(std::vector<uint8_t> bytes);
  static Buffer in(uint32_t length);

  struct Used {
    uint32_t id = 0;
    uint32_t len = 0;
  };

  struct Rings {
    uint16_t size = 0;
    uint64_t desc = 0;
    uint64_t avail = 0;
    uint64_t used = 0;
  };

  VirtioGuest(vz::PCIHost& host, vz::GuestMemory& memory, GuestHeap& heap, int slot);

  // Configuration space of the function (bus 0, function 0).
  uint64_t configRead(uint64_t reg, int size);
  void configWrite(uint64_t reg, int size, uint64_t value);
  // Sizes BAR 0, places it at base, enables memory decoding and finds the
  // virtio capabilities; false when a capability is missing.
  bool probe(uint64_t base);
  uint64_t barBase() const { return bar_; }
  uint64_t barSizeFound() const { return barSize_; }

  // BAR 0 accesses through the host's memory window.
  uint64_t barRead(uint64_t offset, int size);
  void barWrite(uint64_t offset, int size, uint64_t value);
  uint64_t common(uint64_t offset, int size) { return barRead(common_ + offset, size); }
  void setCommon(uint64_t offset, int size, uint64_t value) {
    barWrite(common_ + offset, size, value);
  }

  uint64_t deviceFeatures();
  // Reset, ACKNOWLEDGE, DRIVER, features (offered AND wanted), FEATURES_OK;
  // the features the device kept.
  uint64_t negotiate(uint64_t wanted);
  // Programs queue index with size entries (0: the device's maximum).
  void setupQueue(int index, uint16_t size = 0);
  void driverOK();
  // Probe at the slot's own BAR address, negotiate VERSION_1 and INDIRECT_DESC
  // plus extra, set up every queue, DRIVER_OK.
  void start(uint64_t extra = 0);
  void reset() { setCommon(20, 1, 0); }
  uint8_t status() { return static_cast<uint8_t>(common(20, 1)); }
  uint8_t readISR() { return static_cast<uint8_t>(barRead(isr_, 1)); }
  uint64_t deviceConfig(uint64_t offset, int size) { return barRead(device_ + offset, size); }
  void writeDeviceConfig(uint64_t offset, int size, uint64_t value) {
    barWrite(device_ + offset, size, value);
  }
  void notify(int queue);
  uint64_t notifyOffset() const { return notify_; }

  // Lays the buffers out in guest RAM as one chain (or one indirect
  // descriptor pointing at them), makes it available; the head.
  uint16_t submit(int queue, const std::vector<Buffer>& buffers, bool asIndirect = false);
  // The same for segments already in guest RAM.
  uint16_t submitSegments(int queue, const std::vector<vz::Segment>& segments);
  std::optional<Used> reap(int queue);
  // Waits up to timeout for the next used element.
  std::optional<Used> waitUsed(int queue,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The bytes of buffer index of the chain submitted with head.
  std::vector<uint8_t> buffer(int queue, uint16_t head, size_t index) const;
  uint64_t bufferAddress(int queue, uint16_t head, size_t index) const;
  uint16_t usedIndex(int queue) const;
  // n bytes of guest RAM at address, as the guest reads them (empty outside RAM).
  std::vector<uint8_t> read(uint64_t address, size_t n) const;

  // Raw ring access for malformed chains.
  const Rings& rings(int queue) const { return rings_.at(queue); }
  void writeDescriptor(int queue, uint16_t index, uint64_t addr, uint32_t len, uint16_t flags,
                       uint16_t nextIndex);
  void writeDescriptorAt(uint64_t table, uint16_t index, uint64_t addr, uint32_t len,
                         uint16_t flags, uint16_t nextIndex);
  // Places head in the available ring and publishes it.
  void publish(int queue, uint16_t head);
  void setAvailFlags(int queue, uint16_t flags);
  void setUsedEvent(int queue, uint16_t value);

  vz::GuestMemory& memory() { return memory_; }
  GuestHeap& heap() { return heap_; }

 private:
  struct Submitted {
    std::vector<uint16_t> descriptors;
    std::vector<vz::Segment> segments;
  };
  struct QueueState {
    std::vector<uint16_t> free;
    uint16_t availIdx = 0;
    uint16_t lastUsed = 0;
  };
  uint16_t takeDescriptor(int queue);

  vz::PCIHost& host_;
  vz::GuestMemory& memory_;
  GuestHeap& heap_;
  const int slot_;
  uint64_t bar_ = 0;
  uint64_t barSize_ = 0;
  uint64_t common_ = 0, isr_ = 0, device_ = 0, notify_ = 0;
  uint32_t notifyMultiplier_ = 0;
  std::map<int, Rings> rings_;
  std::map<int, QueueState> queues_;
  std::map<std::pair<int, uint16_t>, Submitted> submitted_;  // by queue and head
};

// A machine for device tests: guest RAM, the PCI host, and a driver per
// device added (slots from 1).
class GuestMachine {
 public:
  GuestMachine(hv::ScriptedHypervisor& hv, uint64_t ramSize);
  ~GuestMachine();

  VirtioGuest& add(std::shared_ptr<vz::VirtioDevice> device);
  vz::PCIHost& host() { return host_; }
  vz::GuestMemory& memory() { return *memory_; }
  GuestHeap& heap() { return *heap_; }
  hv::ScriptedHypervisor& hv() { return hv_; }
  // Whether INTx line of slot is high.
  bool intx(int slot) const;
  // Whether it goes high within timeout: a device thread makes a used
  // element visible a moment before it raises the line.
  bool waitIntx(int slot,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  hv::ScriptedHypervisor& hv_;
  std::unique_ptr<vz::GuestMemory> memory_;
  std::unique_ptr<GuestHeap> heap_;
  vz::PCIHost host_;
  std::vector<std::unique_ptr<VirtioGuest>> guests_;
};

}  // namespace qmtest

#endif  // TESTING_VIRTIO_GUEST_VIRTIO_GUEST_H_
