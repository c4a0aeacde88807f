// Builds a split virtqueue from raw bytes in guest RAM (the queue's size and
// ring addresses from the first bytes, the rest as descriptor tables, rings
// and data) and pops and completes every chain, checking what must hold for
// any guest: pop ends, a chain never holds more descriptors than its tables
// allow, reads stay within their limit, and every popped head is completed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/virtqueue.h"

namespace {

constexpr uint64_t ramSize = 4 << 20;
constexpr uint64_t area = 0x10000;  // where the input's bytes land

vz::GuestMemory& memory() {
  static hv::ScriptedHypervisor hv;
  static std::unique_ptr<vz::GuestMemory> m = [] {
    auto made = vz::GuestMemory::create(hv, vz::Layout::ram, ramSize);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *m;
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // size u16, desc/avail/used offsets u16 each (within the area, or past RAM
  // when the top bit is set), event index flag.
  if (size < 9) return 0;
  vz::GuestMemory& m = memory();
  uint8_t* base = m.pointer(vz::Layout::ram, area);
  std::memset(base, 0, area);
  std::memcpy(base, data + 9, std::min<size_t>(size - 9, area));
  auto address = [&](const uint8_t* p) {
    uint16_t v = u16(p);
    return (v & 0x8000) != 0 ? vz::Layout::ram + ramSize - (v & 0x7FFF)
                             : vz::Layout::ram + (v & 0x7FFF);
  };
  vz::Virtqueue q(m, 256);
  q.set(vz::Virtqueue::Register::size, u16(data));
  q.set(vz::Virtqueue::Register::desc, address(data + 2));
  q.set(vz::Virtqueue::Register::avail, address(data + 4));
  q.set(vz::Virtqueue::Register::used, address(data + 6));
  q.setEventIdx((data[8] & 1) != 0);
  q.set(vz::Virtqueue::Register::ready, 1);
  const uint16_t queueSize = q.registers().size;
  // A driver index far ahead would give up to 65535 entries; twice round the
  // largest ring is enough to meet every slot and the wrap.
  for (int popped = 0; popped < 2 * 256 + 8; ++popped) {
    auto chain = q.pop();
    if (!chain) break;
    // Direct descriptors before an indirect one, then the indirect table.
    if (chain->segments.size() > 2 * static_cast<size_t>(queueSize)) std::abort();
    auto bytes = chain->read(m, 100);
    if (bytes.size() > 100 || static_cast<int64_t>(bytes.size()) > chain->readableLength()) {
      std::abort();
    }
    const uint8_t answer[7] = {1, 2, 3, 4, 5, 6, 7};
    int64_t written = chain->write(m, answer, data[8] >> 1);
    if (written < 0 || written > 7 || written > chain->writableLength()) std::abort();
    q.push(chain->head, static_cast<uint32_t>(written));
  }
  return 0;
}
