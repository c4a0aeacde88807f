// A virtio device's queue laid out in guest RAM from a fuzz input, for the
// targets that drive a device's own service pass: the first 9 bytes give
// the queue's size, its three ring addresses (u16 offsets into a data area,
// or back from the end of RAM when the top bit is set) and the event index
// flag; the rest fills the data area, where descriptors, rings and buffers
// all live.
//
//   DeviceWorld& w = deviceWorld();
//   auto device = std::make_shared<vz::VirtioEntropy>();
//   auto transport = w.attach(device);
//   loadQueue(transport->queue(0), w.memory(), data, size);
//   device->serve();
#ifndef FUZZ_VIRTIO_QUEUE_INPUT_H_
#define FUZZ_VIRTIO_QUEUE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/virtio/pci_host.h"
#include "vmhelper/virtio/virtio_pci.h"
#include "vmhelper/virtio/virtqueue.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace qmfuzz {

inline constexpr uint64_t kRamSize = 4 << 20;
inline constexpr uint64_t kArea = 0x10000;

class DeviceWorld {
 public:
  DeviceWorld() {
    auto made = vz::GuestMemory::create(hv_, vz::Layout::ram, kRamSize);
    if (!made) std::abort();
    memory_ = std::move(*made);
  }
  vz::GuestMemory& memory() { return *memory_; }
  // A transport for device at slot 1, activated, as after DRIVER_OK.
  std::shared_ptr<vz::VirtioPCI> attach(std::shared_ptr<vz::VirtioDevice> device) {
    auto transport = std::make_shared<vz::VirtioPCI>(device, *memory_, 1, host_);
    device->activate(*transport);
    return transport;
  }

 private:
  hv::ScriptedHypervisor hv_;
  std::unique_ptr<vz::GuestMemory> memory_;
  vz::PCIHost host_{nullptr};
};

// Lives to the end: device workers may outlast an input.
inline DeviceWorld& deviceWorld() {
  static DeviceWorld* w = new DeviceWorld;
  return *w;
}

// Lays data out as q; false when the input is too short to name a queue.
inline bool loadQueue(vz::Virtqueue& q, vz::GuestMemory& m, const std::uint8_t* data,
                      std::size_t size) {
  if (size < 9) return false;
  uint8_t* base = m.pointer(vz::Layout::ram, kArea);
  std::memset(base, 0, kArea);
  std::memcpy(base, data + 9, std::min<std::size_t>(size - 9, kArea));
  auto u16 = [](const std::uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
  auto address = [&](const std::uint8_t* p) {
    uint16_t v = u16(p);
    return (v & 0x8000) != 0 ? vz::Layout::ram + kRamSize - (v & 0x7FFF)
                             : vz::Layout::ram + (v & 0x7FFF);
  };
  q.reset();
  q.set(vz::Virtqueue::Register::size, u16(data));
  q.set(vz::Virtqueue::Register::desc, address(data + 2));
  q.set(vz::Virtqueue::Register::avail, address(data + 4));
  q.set(vz::Virtqueue::Register::used, address(data + 6));
  q.setEventIdx((data[8] & 1) != 0);
  q.set(vz::Virtqueue::Register::ready, 1);
  return true;
}

}  // namespace qmfuzz

#endif  // FUZZ_VIRTIO_QUEUE_INPUT_H_
