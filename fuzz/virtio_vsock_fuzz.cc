// Hands the socket device packets built from raw bytes, as the guest's
// transmit queue would, with two connections open (host ports 1024 and 1025
// to guest ports 22 and 23) so that replies, resets, shutdowns, data and
// credit packets all reach a live connection. Checks what must hold for any
// guest: headers read back as written, the control list stays bounded, and
// the device keeps serving.
//
// Input: a list of packets, each a 2-byte little-endian length and that many
// bytes; after each packet the device runs one round of its loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/pci_host.h"
#include "vmhelper/virtio/virtio_pci.h"
#include "vmhelper/virtio/virtio_vsock.h"
#include "vmhelper/virtio/vsock_packet.h"

namespace {

struct World {
  World() {
    auto made = vz::GuestMemory::create(hv, vz::Layout::ram, 1 << 20);
    if (!made) std::abort();
    memory = std::move(*made);
  }
  hv::ScriptedHypervisor hv;
  std::unique_ptr<vz::GuestMemory> memory;
  vz::PCIHost host{nullptr};
  std::unique_ptr<dispatch::Queue> main = dispatch::Queue::Serial("fuzz.main");
};

World& world() {
  static World* w = new World;  // lives to the end: queue threads outlast inputs
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  auto device = std::make_shared<vz::VirtioVsock>(*w.main, false);
  auto transport = std::make_shared<vz::VirtioPCI>(device, *w.memory, 1, w.host);
  device->activate(*transport);
  for (uint32_t port : {22u, 23u}) {
    device->connect(port, [](base::Expected<std::shared_ptr<vz::GuestConnection>> r) {
      if (r) (*r)->close();
    });
  }
  device->serveRound();

  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    std::span<const uint8_t> packet(data + at + 2, n);
    at += 2 + n;
    if (auto h = vz::VsockHeader::parse(packet)) {
      auto back = h->bytes();
      if (!std::equal(back.begin(), back.end(), packet.begin())) std::abort();
    }
    device->handleTransmitted(packet);
    if (device->controlCount() > vz::VirtioVsock::controlLimit) std::abort();
    device->serveRound();
  }
  return 0;
}
