/*
 * Consumes the driver's available ring and fills the used ring of a split virtqueue, reading
 * descriptors straight from guest RAM. pop takes the next ring entry, walkLocked flattens its
 * descriptor chain into segments, Chain's read and write copy through those segments without
 * touching the queue, and push returns the head with a length. Two free-running 16-bit counters,
 * lastAvail_ and usedIdx_, hold the position in each ring and are reduced modulo size_ just to
 * find a slot. reset puts both at 0, so the driver's indices must restart at 0 too.
 */
#include "vmhelper/virtio/virtqueue.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vz {
namespace {

constexpr uint16_t descNext = 1;
constexpr uint16_t descWrite = 2;
constexpr uint16_t descIndirect = 4;
constexpr uint16_t availNoInterrupt = 1;

// Acquire and release ordering would not do for push, which stores an index and then loads the
// driver's suppression state: only a full fence keeps a store ahead of a later load.
void fullBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

std::vector<Segment> filtered(const std::vector<Segment>& segments, bool writable) {
  std::vector<Segment> out;
  for (const auto& s : segments) {
    if (s.writable == writable) out.push_back(s);
  }
  return out;
}

int64_t total(const std::vector<Segment>& segments, bool writable) {
  int64_t n = 0;
  for (const auto& s : segments) {
    if (s.writable == writable) n += s.len;
  }
  return n;
}

}  // namespace

std::vector<Segment> Chain::readable() const { return filtered(segments, false); }
std::vector<Segment> Chain::writable() const { return filtered(segments, true); }
int64_t Chain::readableLength() const { return total(segments, false); }
int64_t Chain::writableLength() const { return total(segments, true); }

std::vector<uint8_t> Chain::read(const GuestMemory& memory, int64_t limit) const {
  std::vector<uint8_t> out;
  read(memory, limit, out);
  return out;
}

void Chain::read(const GuestMemory& memory, int64_t limit, std::vector<uint8_t>& out) const {
  out.clear();
  // A negative limit is clamped to 0 here, since cast to size_t it would ask for a huge
  // reservation.
  out.reserve(static_cast<size_t>(std::max<int64_t>(0, std::min(readableLength(), limit))));
  for (const auto& s : segments) {
    if (s.writable) continue;
    int64_t n = std::min(limit - static_cast<int64_t>(out.size()), s.len);
    if (n <= 0) break;
    const uint8_t* p = memory.pointer(s.addr, n);
    if (p == nullptr) break;
    out.insert(out.end(), p, p + n);
  }
}

int64_t Chain::write(const GuestMemory& memory, std::span<const uint8_t> bytes,
                     int64_t skip) const {
  const int64_t count = static_cast<int64_t>(bytes.size());
  int64_t written = 0;
  int64_t remainingSkip = skip;
  for (const auto& s : segments) {
    if (!s.writable) continue;
    if (written == count) break;
    // A segment used up exactly by the skip is passed over too: with skip 4 and segments of 4 and
    // 8, copying starts at the second segment's first byte.
    if (remainingSkip >= s.len) {
      remainingSkip -= s.len;
      continue;
    }
    int64_t n = std::min(count - written, s.len - remainingSkip);
    uint8_t* p = memory.pointer(s.addr + remainingSkip, n);
    if (p == nullptr) break;
    std::memcpy(p, bytes.data() + written, n);
    written += n;
    remainingSkip = 0;
  }
  return written;
}

Virtqueue::Virtqueue(const GuestMemory& memory, uint16_t max)
    : memory_(memory), max_(max), size_(max) {}

std::optional<Chain> Virtqueue::pop() {
  Chain chain;
  if (!pop(chain)) return std::nullopt;
  return chain;
}

bool Virtqueue::pop(Chain& chain) {
  std::lock_guard guard(lock_);
  if (!ready_ || size_ == 0) return false;
  auto idx = memory_.load<uint16_t>(avail_ + 2);
  if (!idx) return false;
  // The index must be read before the ring entry and descriptors it announces, or stale ones could
  // be taken for new.
  fullBarrier();
  if (*idx == lastAvail_) return false;
  uint16_t slot = lastAvail_ % size_;
  ++lastAvail_;
  // The driver's event field follows the used ring's 4-byte header and its 8-byte elements, at
  // offset 68 for a queue of 8.
  if (eventIdx_) memory_.store<uint16_t>(used_ + 4 + 8 * uint64_t{size_}, lastAvail_);
  auto head = memory_.load<uint16_t>(avail_ + 4 + 2 * uint64_t{slot});
  if (!head) return false;
  chain.head = *head;
  // The walk may fail after collecting some segments; they are dropped so that no device acts on
  // half a chain.
  if (!walkLocked(*head, chain.segments)) chain.segments.clear();
  return true;
}

// False when the chain is malformed: an index past its table, more
// descriptors than the table holds (a loop), an unreadable descriptor, or an
// indirect table that is nested, empty, ragged or larger than the queue.
bool Virtqueue::walkLocked(uint16_t head, std::vector<Segment>& segments) const {
  uint64_t table = desc_;
  uint64_t tableLength = size_;
  uint64_t index = head;
  // Each descriptor visited costs one, so a loop ends once as many steps were taken as the table
  // has entries.
  uint64_t budget = tableLength;
  bool indirect = false;
  segments.clear();
  for (;;) {
    if (index >= tableLength) return false;
    if (budget == 0) return false;
    --budget;
    uint64_t at = table + 16 * index;
    auto addr = memory_.load<uint64_t>(at);
    auto len = memory_.load<uint32_t>(at + 8);
    auto flags = memory_.load<uint16_t>(at + 12);
    auto next = memory_.load<uint16_t>(at + 14);
    if (!addr || !len || !flags || !next) return false;
    if (*flags & descIndirect) {
      // An indirect table is entered at most once per chain, and its entry count is capped by the
      // queue size, which bounds the whole walk.
      if (indirect || *len == 0 || *len % 16 != 0 || *len / 16 > size_) return false;
      indirect = true;
      table = *addr;
      tableLength = *len / 16;
      index = 0;
      budget = tableLength;
      continue;
    }
    segments.push_back(Segment{*addr, static_cast<int64_t>(*len), (*flags & descWrite) != 0});
    if (!(*flags & descNext)) return true;
    index = *next;
  }
}

bool Virtqueue::push(uint16_t head, uint32_t written) {
  std::lock_guard guard(lock_);
  if (!ready_ || size_ == 0) return false;
  uint64_t e = usedIdx_ % size_;
  memory_.store<uint32_t>(used_ + 4 + 8 * e, head);
  memory_.store<uint32_t>(used_ + 8 + 8 * e, written);
  uint16_t old = usedIdx_;
  ++usedIdx_;
  // The first fence makes the element visible before the index that announces it; the second makes
  // the index visible before the driver's wish for interrupts is read, so a driver that has just
  // enabled them is not missed.
  fullBarrier();
  memory_.store<uint16_t>(used_ + 2, usedIdx_);
  fullBarrier();
  if (eventIdx_) {
    auto usedEvent = memory_.load<uint16_t>(avail_ + 4 + 2 * uint64_t{size_});
    if (!usedEvent) return true;
    // True when this push moved the index past usedEvent, in 16-bit arithmetic. With usedEvent 2,
    // going from 2 to 3 gives 0 < 1; going from 1 to 2 gives 65535 < 1, so no interrupt.
    return static_cast<uint16_t>(usedIdx_ - *usedEvent - 1) < static_cast<uint16_t>(usedIdx_ - old);
  }
  auto flags = memory_.load<uint16_t>(avail_);
  return !flags || (*flags & availNoInterrupt) == 0;
}

void Virtqueue::undo() {
  std::lock_guard guard(lock_);
  // Meant for a popped chain that has not been pushed; each call steps back one entry.
  --lastAvail_;
}

void Virtqueue::set(Register which, uint64_t value) {
  std::lock_guard guard(lock_);
  switch (which) {
    case Register::size:
      size_ = static_cast<uint16_t>(std::min<uint64_t>(value, max_));
      break;
    case Register::ready:
      ready_ = (value & 1) != 0;
      break;
    case Register::desc:
      desc_ = value;
      break;
    case Register::avail:
      avail_ = value;
      break;
    case Register::used:
      used_ = value;
      break;
  }
}

Virtqueue::Registers Virtqueue::registers() const {
  std::lock_guard guard(lock_);
  return {size_, ready_, desc_, avail_, used_};
}

void Virtqueue::setEventIdx(bool on) {
  std::lock_guard guard(lock_);
  eventIdx_ = on;
}

void Virtqueue::reset() {
  std::lock_guard guard(lock_);
  ready_ = false;
  desc_ = avail_ = used_ = 0;
  size_ = max_;
  lastAvail_ = usedIdx_ = 0;
}

}  // namespace vz
