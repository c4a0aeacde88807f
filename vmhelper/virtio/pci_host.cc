/*
 * Connects guest accesses to the PCI functions kept by slot, and their interrupts to the interrupt
 * controller. Config finds a function from the slot bits of the offset, while Window compares the
 * address with each BAR the guest has placed. Interrupts go the other way: setINTx merges the
 * levels of slots that share a line. The device-tree node describes the same windows and line
 * assignment to the guest, so the two must change together.
 */
#include "vmhelper/virtio/pci_host.h"

#include <fmt/format.h>

#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

// A size of 8 is handled apart because shifting a 64-bit value by 64 is undefined; size 2 gives
// 0xFFFF.
uint64_t allOnes(int size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

}  // namespace

PCIHost::PCIHost(hv::Hypervisor* hv) : hv_(hv) {}

// Members are destroyed in reverse order, so without this lock_ and asserted_ would be gone before
// the functions that still use them through setINTx.
PCIHost::~PCIHost() { functions_.clear(); }

void PCIHost::add(int slot, std::shared_ptr<VirtioPCI> function) {
  functions_[slot] = std::move(function);
}

std::vector<int> PCIHost::slots() const {
  std::vector<int> out;
  for (const auto& [slot, _] : functions_) out.push_back(slot);
  return out;
}

VirtioPCI* PCIHost::function(int slot) const {
  auto it = functions_.find(slot);
  return it == functions_.end() ? nullptr : it->second.get();
}

void PCIHost::setINTx(int slot, bool level) {
  int l = line(slot);
  size_t n;
  {
    std::lock_guard guard(lock_);
    auto& set = asserted_[l];
    if (level) {
      set.insert(slot);
    } else {
      set.erase(slot);
    }
    n = set.size();
  }
  SPI{static_cast<uint32_t>(PCILayout::intxSPI + l), hv_}.set(n > 0);
}

void PCIHost::node(FDT& fdt, uint32_t gic) const {
  fdt.node(fmt::format("pcie@{:x}", PCILayout::mmio), [&] {
    fdt.propString("compatible", "pci-host-ecam-generic");
    fdt.propString("device_type", "pci");
    fdt.prop("#address-cells", 3);
    fdt.prop("#size-cells", 2);
    fdt.prop("#interrupt-cells", 1);
    fdt.prop("bus-range", 0, 0xF);
    fdt.prop("linux,pci-domain", 0);
    fdt.prop("dma-coherent");
    fdt.propU64("reg", {PCILayout::ecam, PCILayout::ecamSize});
    // Two ranges: I/O ports starting at PCI address 0, then 32-bit memory mapped one to one, so a
    // BAR holds the guest address itself.
    fdt.propCells("ranges", {0x01000000, 0, 0, 0, static_cast<uint32_t>(PCILayout::pio), 0,
                             static_cast<uint32_t>(PCILayout::pioSize), 0x02000000, 0,
                             static_cast<uint32_t>(PCILayout::mmio), 0,
                             static_cast<uint32_t>(PCILayout::mmio), 0,
                             static_cast<uint32_t>(PCILayout::mmioSize)});
    std::vector<uint32_t> map;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      for (uint32_t pin = 1; pin <= 4; ++pin) {
        // Must agree with line() for pin 1: slot 1 gives (1 + 1 - 1) % 4 = 1.
        uint32_t spi = ((slot + pin - 1) % 4) + static_cast<uint32_t>(PCILayout::intxSPI);
        map.insert(map.end(), {slot << 11, 0, 0, pin, gic, 0, 0, 0, spi, 4});
      }
    }
    fdt.propCells("interrupt-map", map);
    // The mask keeps the two low bits of the slot, so four slots describe all: slot 5 is 0x2800,
    // masked to 0x800, the entry of slot 1.
    fdt.prop("interrupt-map-mask", 0x1800, 0, 0, 7);
  });
}

VirtioPCI* PCIHost::Config::function(uint64_t offset) const {
  // bus << 20 | device << 15 | function << 12 | register: bus 0, function 0.
  if (offset >= 0x100000 || ((offset >> 12) & 7) != 0) return nullptr;
  return host_.function(static_cast<int>((offset >> 15) & 31));
}

uint64_t PCIHost::Config::read(uint64_t offset, int size) {
  VirtioPCI* f = function(offset);
  // All ones is what a PCI scan takes for an empty slot.
  if (f == nullptr) return allOnes(size);
  return f->readConfig(offset & 0xFFF, size);
}

void PCIHost::Config::write(uint64_t offset, int size, uint64_t value) {
  if (VirtioPCI* f = function(offset)) f->writeConfig(offset & 0xFFF, size, value);
}

std::pair<VirtioPCI*, uint64_t> PCIHost::Window::route(uint64_t offset) const {
  uint64_t address = PCILayout::mmio + offset;
  for (const auto& [slot, f] : host_.functions_) {
    auto base = f->decodedBAR();
    // The lower bound is tested first, as the unsigned subtraction would wrap for an address below
    // the BAR.
    if (base && *base <= address && address - *base < VirtioPCI::barSize) {
      return {f.get(), address - *base};
    }
  }
  return {nullptr, 0};
}

uint64_t PCIHost::Window::read(uint64_t offset, int size) {
  auto [f, at] = route(offset);
  return f == nullptr ? 0 : f->readBAR(at, size);
}

void PCIHost::Window::write(uint64_t offset, int size, uint64_t value) {
  auto [f, at] = route(offset);
  if (f != nullptr) f->writeBAR(at, size, value);
}

}  // namespace vz
