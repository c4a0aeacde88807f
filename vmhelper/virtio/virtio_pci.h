// The modern virtio-over-PCI transport of one device: its configuration
// header and capability list, the registers of BAR 0 (common configuration,
// ISR, device configuration, notifications), feature negotiation, status and
// reset, and the device's interrupt.
//
//   auto transport = std::make_shared<VirtioPCI>(device, memory, slot, host);
//   host.add(slot, transport);
//   ...
//   if (transport->queue(0).push(head, n)) transport->interrupt();   // device side
//
// Thread-safety: configuration and BAR accesses arrive on several vCPU threads
// at once and are serialised by the transport's lock; interrupt and
// configChanged may be called from any thread. The lock may be held while a
// queue's lock is taken, never while calling into the device or the host.
#ifndef VMHELPER_VIRTIO_VIRTIO_PCI_H_
#define VMHELPER_VIRTIO_VIRTIO_PCI_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"

namespace vz {

class PCIHost;

class VirtioPCI : public std::enable_shared_from_this<VirtioPCI> {
 public:
  static constexpr uint64_t barSize = 0x4000;
  // Offsets inside BAR 0.
  static constexpr uint64_t commonOffset = 0x0000;
  static constexpr uint64_t isrOffset = 0x1000;
  static constexpr uint64_t deviceOffset = 0x2000;
  static constexpr uint64_t notifyOffset = 0x3000;

  // Device status bits.
  static constexpr uint8_t acknowledge = 1;
  static constexpr uint8_t driver = 2;
  static constexpr uint8_t driverOK = 4;
  static constexpr uint8_t featuresOK = 8;

  // REQUIRES: memory and host outlive the transport.
  VirtioPCI(std::shared_ptr<VirtioDevice> device, GuestMemory& memory, int slot, PCIHost& host);
  VirtioPCI(const VirtioPCI&) = delete;
  VirtioPCI& operator=(const VirtioPCI&) = delete;

  // The 256-byte configuration header (and 0 above it), register offset and
  // width.
  uint64_t readConfig(uint64_t offset, int size);
  void writeConfig(uint64_t offset, int size, uint64_t value);
  uint64_t readBAR(uint64_t offset, int size);
  void writeBAR(uint64_t offset, int size, uint64_t value);

  // BAR 0's base when memory decoding is on and the BAR is assigned.
  std::optional<uint64_t> decodedBAR() const;

  uint64_t offered() const;
  uint64_t negotiated() const;
  void interrupt();
  void configChanged();

  int slot() const { return slot_; }
  size_t queueCount() const { return queues_.size(); }
  Virtqueue& queue(size_t index) { return *queues_[index]; }
  GuestMemory& memory() const { return memory_; }
  VirtioDevice& device() const { return *device_; }

 private:
  std::vector<uint8_t> headerLocked() const;
  std::vector<uint8_t> commonLocked() const;
  // The device status write; returns what to do once the lock is released.
  enum class AfterStatus { nothing, reset, activate };
  AfterStatus writeStatusLocked(uint8_t status);
  void writeCommonLocked(uint64_t offset, int size, uint64_t value);
  void raise(uint8_t bit);

  const std::shared_ptr<VirtioDevice> device_;
  GuestMemory& memory_;
  const int slot_;
  PCIHost& host_;
  const uint64_t offered_;
  std::vector<std::unique_ptr<Virtqueue>> queues_;

  mutable std::mutex lock_;
  // All guarded by lock_.
  uint16_t command_ = 0;
  uint64_t bar_ = 0;
  uint8_t interruptLine_ = 0;
  uint8_t status_ = 0;
  uint32_t deviceFeatureSel_ = 0;
  uint32_t driverFeatureSel_ = 0;
  uint64_t driverFeatures_ = 0;
  int queueSel_ = 0;
  uint8_t isr_ = 0;
  uint8_t configGeneration_ = 0;
  bool active_ = false;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_PCI_H_
