// Drives the PCI host's configuration space and memory window with guest
// accesses decoded from raw bytes, over two virtio-pci functions: every
// offset, width and value the guest can write must be taken without a fault,
// and an empty slot or function must keep reading as all ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/pci_host.h"
#include "vmhelper/virtio/virtio_console.h"
#include "vmhelper/virtio/virtio_entropy.h"

namespace {

constexpr uint64_t ramSize = 2 << 20;

hv::ScriptedHypervisor& hypervisor() {
  static hv::ScriptedHypervisor hv;
  return hv;
}

vz::GuestMemory& memory() {
  static std::unique_ptr<vz::GuestMemory> m = [] {
    auto made = vz::GuestMemory::create(hypervisor(), vz::Layout::ram, ramSize);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vz::GuestMemory& ram = memory();
  vz::PCIHost host(&hypervisor());
  host.add(1, std::make_shared<vz::VirtioPCI>(std::make_shared<vz::VirtioEntropy>(), ram, 1, host));
  host.add(2,
           std::make_shared<vz::VirtioPCI>(
               std::make_shared<vz::VirtioConsole>([](std::span<const uint8_t>) {}), ram, 2, host));

  // Each access: kind (1), slot (1), register (2), width (1), value (8).
  while (size >= 13) {
    uint8_t kind = data[0];
    uint64_t slot = data[1] % 32;
    uint64_t reg = (data[2] | data[3] << 8) & 0xFFF;
    int width = 1 << (data[4] & 3);
    uint64_t value;
    std::memcpy(&value, data + 5, 8);
    data += 13;
    size -= 13;
    // Function 0 mostly; now and then another function, which must not decode.
    uint64_t function = (kind & 0x30) == 0x30 ? (kind >> 6) + 1 : 0;
    uint64_t offset = slot << 15 | function << 12 | reg;

    switch (kind & 3) {
      case 0: {
        uint64_t got = host.config().read(offset, width);
        bool empty = function != 0 || (slot != 1 && slot != 2);
        uint64_t ones = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
        if (empty && reg == 0 && got != ones) std::abort();
        break;
      }
      case 1:
        host.config().write(offset, width, value);
        break;
      case 2:
        (void)host.window().read(value % vz::PCILayout::mmioSize, width);
        break;
      default:
        host.window().write(value % vz::PCILayout::mmioSize, width, value >> 7);
        break;
    }
  }
  return 0;
}
