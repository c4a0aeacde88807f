/*
 * Plays the guest driver's side of virtio over PCI: it finds the device's register blocks in
 * configuration space, negotiates features, lays out split rings in guest memory and passes
 * buffers through them. start() runs these steps in the order they depend on each other.
 * Submitting publishes a chain but does not ring the doorbell; the caller uses notify() for that,
 * then reap() or waitUsed() to collect the completion and return its descriptors. GuestMachine
 * owns the memory and heap that its guests share, and gives each device its own slot.
 */
#include "testing/virtio_guest/virtio_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "vmhelper/monitor/vmm_layout.h"

namespace qmtest {

using vz::PCILayout;
using vz::VirtioPCI;

// Hands out rising addresses and never reuses them. The start is rounded up to align: with next_
// at 0x1001 and align 16 it is 0x1010. A zero length still advances by one byte. A range with no
// host pointer is returned without being cleared.
uint64_t GuestHeap::alloc(uint64_t length, uint64_t align) {
  uint64_t at = (next_ + align - 1) / align * align;
  next_ = at + std::max<uint64_t>(length, 1);
  if (uint8_t* p = memory_.pointer(at, static_cast<int64_t>(length))) std::memset(p, 0, length);
  return at;
}

VirtioGuest::Buffer VirtioGuest::out(std::vector<uint8_t> bytes) {
  Buffer b;
  b.length = static_cast<uint32_t>(bytes.size());
  b.bytes = std::move(bytes);
  return b;
}

VirtioGuest::Buffer VirtioGuest::in(uint32_t length) {
  Buffer b;
  b.length = length;
  b.writable = true;
  return b;
}

VirtioGuest::VirtioGuest(vz::PCIHost& host, vz::GuestMemory& memory, GuestHeap& heap, int slot)
    : host_(host), memory_(memory), heap_(heap), slot_(slot) {}

uint64_t VirtioGuest::configRead(uint64_t reg, int size) {
  // The slot sits above the 15 bits of function and register number, so slot 1, register 0x10 is
  // offset 0x8010.
  return host_.config().read(static_cast<uint64_t>(slot_) << 15 | reg, size);
}

void VirtioGuest::configWrite(uint64_t reg, int size, uint64_t value) {
  host_.config().write(static_cast<uint64_t>(slot_) << 15 | reg, size, value);
}

bool VirtioGuest::probe(uint64_t base) {
  // Sizes the BAR: after writing all ones, the address bits that read back as zero give its size.
  // A mask of 0xFFFFC000 inverts to 0x3FFF, plus one is 0x4000 bytes. The low four bits are flags
  // and are masked off.
  configWrite(0x10, 4, 0xFFFFFFFF);
  uint32_t mask = static_cast<uint32_t>(configRead(0x10, 4)) & ~0xFu;
  barSize_ = mask == 0 ? 0 : (~uint64_t{mask} & 0xFFFFFFFF) + 1;
  configWrite(0x10, 4, base);
  bar_ = base;
  // Memory decoding is switched on only after the BAR holds its real address, not the sizing
  // pattern.
  configWrite(0x04, 2, configRead(0x04, 2) | 0x2);
  bool found[5] = {};
  // Follows the capability list from the pointer at 0x34 until a next pointer of zero. Virtio uses
  // vendor-specific entries (0x09), with the block type at +3 and its offset in the BAR at +8; a
  // later entry of the same type replaces an earlier one.
  for (uint64_t cap = configRead(0x34, 1); cap != 0; cap = configRead(cap + 1, 1)) {
    if (configRead(cap, 1) != 0x09) continue;
    auto type = configRead(cap + 3, 1);
    uint64_t offset = configRead(cap + 8, 4);
    if (type < 1 || type > 4) continue;
    found[type] = true;
    if (type == 1) common_ = offset;
    if (type == 2) {
      notify_ = offset;
      // The notify entry alone is read further, for the multiplier that spaces the queues'
      // doorbells.
      notifyMultiplier_ = static_cast<uint32_t>(configRead(cap + 16, 4));
    }
    if (type == 3) isr_ = offset;
    if (type == 4) device_ = offset;
  }
  return found[1] && found[2] && found[3] && found[4];
}

uint64_t VirtioGuest::barRead(uint64_t offset, int size) {
  return host_.window().read(bar_ + offset - PCILayout::mmio, size);
}

void VirtioGuest::barWrite(uint64_t offset, int size, uint64_t value) {
  host_.window().write(bar_ + offset - PCILayout::mmio, size, value);
}

uint64_t VirtioGuest::deviceFeatures() {
  // The 64 feature bits are seen through a 32-bit register, so the selector picks the low half,
  // then the high one.
  setCommon(0, 4, 0);
  uint64_t low = common(4, 4);
  setCommon(0, 4, 1);
  uint64_t high = common(4, 4);
  return high << 32 | low;
}

uint64_t VirtioGuest::negotiate(uint64_t wanted) {
  reset();
  setCommon(20, 1, VirtioPCI::acknowledge);
  setCommon(20, 1, VirtioPCI::acknowledge | VirtioPCI::driver);
  // Accepts only what the device offers; bits wanted but not offered are dropped silently.
  uint64_t features = deviceFeatures() & wanted;
  setCommon(8, 4, 0);
  setCommon(12, 4, features & 0xFFFFFFFF);
  setCommon(8, 4, 1);
  setCommon(12, 4, features >> 32);
  // Set after both feature halves are written, as this bit tells the device that the choice is
  // final.
  setCommon(20, 1, VirtioPCI::acknowledge | VirtioPCI::driver | VirtioPCI::featuresOK);
  // Reads the accepted bits back from the device, so the result is what it kept rather than what
  // was asked for.
  setCommon(8, 4, 0);
  uint64_t kept = common(12, 4);
  setCommon(8, 4, 1);
  return common(12, 4) << 32 | kept;
}

void VirtioGuest::setupQueue(int index, uint16_t size) {
  // Selects the queue that the following queue registers refer to, so it must come first.
  setCommon(22, 2, index);
  // Zero takes the size the device reports.
  if (size == 0) size = static_cast<uint16_t>(common(24, 2));
  setCommon(24, 2, size);
  size = static_cast<uint16_t>(common(24, 2));
  Rings r;
  r.size = size;
  // A descriptor takes 16 bytes, an available entry 2 and a used entry 8; the extra 6 bytes hold
  // flags, index and the trailing event field. A size of 256 needs 4096, 518 and 2054 bytes.
  r.desc = heap_.alloc(16 * uint64_t{size}, 16);
  r.avail = heap_.alloc(6 + 2 * uint64_t{size}, 2);
  r.used = heap_.alloc(6 + 8 * uint64_t{size}, 4);
  // Addresses as a 32-bit driver writes them, in halves.
  for (auto [offset, value] : {std::pair{32, r.desc}, {40, r.avail}, {48, r.used}}) {
    setCommon(offset, 4, value & 0xFFFFFFFF);
    setCommon(offset + 4, 4, value >> 32);
  }
  // Enabled last, once the device has the size and all three addresses.
  setCommon(28, 2, 1);
  rings_[index] = r;
  QueueState q;
  // Pushed from high to low, so that takeDescriptor, which takes from the back, hands out 0 first.
  for (int i = size - 1; i >= 0; --i) q.free.push_back(static_cast<uint16_t>(i));
  queues_[index] = std::move(q);
}

void VirtioGuest::driverOK() {
  setCommon(
      20, 1,
      VirtioPCI::acknowledge | VirtioPCI::driver | VirtioPCI::featuresOK | VirtioPCI::driverOK);
}

void VirtioGuest::start(uint64_t extra) {
  // Each slot gets its own barSize stretch of the window, so the devices' BARs don't overlap.
  EXPECT_TRUE(probe(PCILayout::mmio + static_cast<uint64_t>(slot_) * VirtioPCI::barSize));
  negotiate(vz::VirtioFeature::version1 | vz::VirtioFeature::indirectDesc | extra);
  int count = static_cast<int>(common(18, 2));
  for (int q = 0; q < count; ++q) setupQueue(q);
  driverOK();
}

void VirtioGuest::notify(int queue) {
  // With a multiplier of 4, queue 2's doorbell lies 8 bytes past notify_.
  barWrite(notify_ + static_cast<uint64_t>(queue) * notifyMultiplier_, 2, queue);
}

uint16_t VirtioGuest::takeDescriptor(int queue) {
  auto& free = queues_.at(queue).free;
  if (free.empty()) {
    // Fails the test without throwing, so the caller carries on with descriptor 0.
    ADD_FAILURE() << "queue " << queue << " has no free descriptor";
    return 0;
  }
  uint16_t d = free.back();
  free.pop_back();
  return d;
}

void VirtioGuest::writeDescriptorAt(uint64_t table, uint16_t index, uint64_t addr, uint32_t len,
                                    uint16_t flags, uint16_t nextIndex) {
  uint64_t at = table + 16 * uint64_t{index};
  memory_.store<uint64_t>(at, addr);
  memory_.store<uint32_t>(at + 8, len);
  memory_.store<uint16_t>(at + 12, flags);
  memory_.store<uint16_t>(at + 14, nextIndex);
}

void VirtioGuest::writeDescriptor(int queue, uint16_t index, uint64_t addr, uint32_t len,
                                  uint16_t flags, uint16_t nextIndex) {
  writeDescriptorAt(rings_.at(queue).desc, index, addr, len, flags, nextIndex);
}

void VirtioGuest::publish(int queue, uint16_t head) {
  const Rings& r = rings_.at(queue);
  auto& q = queues_.at(queue);
  // The entry must be in memory before the index that announces it, hence the fence between them.
  // availIdx runs freely and wraps at 65536; with size 8, a value of 10 lands in entry 2.
  memory_.store<uint16_t>(r.avail + 4 + 2 * uint64_t(q.availIdx % r.size), head);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ++q.availIdx;
  memory_.store<uint16_t>(r.avail + 2, q.availIdx);
}

void VirtioGuest::setAvailFlags(int queue, uint16_t flags) {
  memory_.store<uint16_t>(rings_.at(queue).avail, flags);
}

void VirtioGuest::setUsedEvent(int queue, uint16_t value) {
  const Rings& r = rings_.at(queue);
  // The event field follows the last ring entry: with size 8 it is at avail + 20.
  memory_.store<uint16_t>(r.avail + 4 + 2 * uint64_t{r.size}, value);
}

uint16_t VirtioGuest::submitSegments(int queue, const std::vector<vz::Segment>& segments) {
  Submitted s;
  s.segments = segments;
  // All descriptors are taken before any is written, since each one names its successor.
  for (size_t i = 0; i < segments.size(); ++i) s.descriptors.push_back(takeDescriptor(queue));
  for (size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    uint16_t flags = (segments[i].writable ? write : 0) | (last ? 0 : next);
    writeDescriptor(queue, s.descriptors[i], segments[i].addr,
                    static_cast<uint32_t>(segments[i].len), flags, last ? 0 : s.descriptors[i + 1]);
  }
  uint16_t head = s.descriptors.empty() ? 0 : s.descriptors.front();
  // Remembers the chain under its head for reap() and the buffer lookups; a later chain with the
  // same head replaces it.
  submitted_[{queue, head}] = std::move(s);
  publish(queue, head);
  return head;
}

uint16_t VirtioGuest::submit(int queue, const std::vector<Buffer>& buffers, bool asIndirect) {
  std::vector<vz::Segment> segments;
  for (const auto& b : buffers) {
    uint64_t at = heap_.alloc(b.length, 16);
    if (!b.bytes.empty()) {
      std::memcpy(memory_.pointer(at, static_cast<int64_t>(b.bytes.size())), b.bytes.data(),
                  b.bytes.size());
    }
    segments.push_back({at, b.length, b.writable});
  }
  if (!asIndirect) return submitSegments(queue, segments);
  // An indirect chain lives in its own table and uses one ring descriptor however many segments it
  // has. Its next fields count within the table: three segments give 48 bytes and next values 1, 2
  // and 0.
  uint64_t table = heap_.alloc(16 * segments.size(), 16);
  for (size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    writeDescriptorAt(table, static_cast<uint16_t>(i), segments[i].addr,
                      static_cast<uint32_t>(segments[i].len),
                      (segments[i].writable ? write : 0) | (last ? 0 : next),
                      static_cast<uint16_t>(last ? 0 : i + 1));
  }
  uint16_t head = takeDescriptor(queue);
  writeDescriptor(queue, head, table, static_cast<uint32_t>(16 * segments.size()), indirect, 0);
  submitted_[{queue, head}] = Submitted{{head}, segments};
  publish(queue, head);
  return head;
}

uint16_t VirtioGuest::usedIndex(int queue) const {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return memory_.load<uint16_t>(rings_.at(queue).used + 2).value_or(0);
}

std::optional<VirtioGuest::Used> VirtioGuest::reap(int queue) {
  const Rings& r = rings_.at(queue);
  auto& q = queues_.at(queue);
  // Compared for inequality, not order, because the 16-bit index wraps from 65535 to 0.
  if (usedIndex(queue) == q.lastUsed) return std::nullopt;
  // Keeps the entry's load after the index load that showed it was ready.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint64_t e = r.used + 4 + 8 * uint64_t(q.lastUsed % r.size);
  Used u{memory_.load<uint32_t>(e).value_or(0), memory_.load<uint32_t>(e + 4).value_or(0)};
  ++q.lastUsed;
  auto it = submitted_.find({queue, static_cast<uint16_t>(u.id)});
  if (it != submitted_.end()) {
    for (uint16_t d : it->second.descriptors) q.free.push_back(d);
    // Cleared so that a repeated id can't free the descriptors twice. The segments stay, so
    // buffer() still works after the reap.
    it->second.descriptors.clear();
  }
  return u;
}

std::optional<VirtioGuest::Used> VirtioGuest::waitUsed(int queue,
                                                       std::chrono::milliseconds timeout) {
  // A device completes within microseconds when it is busy: look again at
  // once for a moment (a guest would take the interrupt), then more slowly.
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + timeout;
  for (;;) {
    // Looks before checking the clock, so even a zero timeout reaps a completion that is already
    // there.
    if (auto u = reap(queue)) return u;
    auto now = std::chrono::steady_clock::now();
    if (now > until) return std::nullopt;
    if (now - start < std::chrono::milliseconds(2)) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

uint64_t VirtioGuest::bufferAddress(int queue, uint16_t head, size_t index) const {
  return submitted_.at({queue, head}).segments.at(index).addr;
}

std::vector<uint8_t> VirtioGuest::read(uint64_t address, size_t n) const {
  const uint8_t* p = memory_.pointer(address, static_cast<int64_t>(n));
  return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + n);
}

std::vector<uint8_t> VirtioGuest::buffer(int queue, uint16_t head, size_t index) const {
  const auto& s = submitted_.at({queue, head}).segments.at(index);
  // Returns the whole segment, not just the length the device reported. An unknown head or index
  // throws, while an address outside guest memory gives an empty result.
  const uint8_t* p = memory_.pointer(s.addr, s.len);
  return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + s.len);
}

GuestMachine::GuestMachine(hv::ScriptedHypervisor& hv, uint64_t ramSize) : hv_(hv), host_(&hv) {
  // The GIC takes the INTx levels.
  (void)hv.vmCreate(36);
  (void)hv.gicCreate({vz::Layout::gicDist, vz::Layout::gicRedist});
  auto memory = vz::GuestMemory::create(hv, vz::Layout::ram, ramSize);
  if (!memory) {
    ADD_FAILURE() << vz::describe(memory.error());
    std::abort();
  }
  memory_ = std::move(*memory);
  (void)memory_->map();
  // The heap starts 1 MiB into RAM, so ramSize must be larger than that for allocations to fit.
  heap_ = std::make_unique<GuestHeap>(*memory_, vz::Layout::ram + 0x100000);
}

GuestMachine::~GuestMachine() {
  // A device's worker holds its transport while it serves a queue, and the
  // transport reaches into the PCI host and guest memory: let a pass still in
  // progress end before they go (the host holds the one other reference).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int slot : host_.slots()) {
    // A weak pointer watches the count without adding to it.
    const std::weak_ptr<vz::VirtioPCI> transport = host_.function(slot)->weak_from_this();
    while (transport.use_count() > 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

VirtioGuest& GuestMachine::add(std::shared_ptr<vz::VirtioDevice> device) {
  // Slots count up from 1 in the order devices are added.
  int slot = static_cast<int>(host_.slots().size()) + 1;
  host_.add(slot, std::make_shared<vz::VirtioPCI>(std::move(device), *memory_, slot, host_));
  guests_.push_back(std::make_unique<VirtioGuest>(host_, *memory_, *heap_, slot));
  // Guests are held by pointer, so this reference stays valid when later calls grow the vector.
  return *guests_.back();
}

bool GuestMachine::intx(int slot) const {
  // Shared peripheral interrupts start at ID 32 in the GIC, hence the added offset.
  return hv_.spiLevel(PCILayout::intxSPI + vz::PCIHost::line(slot) + 32);
}

bool GuestMachine::waitIntx(int slot, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The level is tested before the deadline, so a line already raised succeeds even with a zero
  // timeout.
  while (!intx(slot)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace qmtest
