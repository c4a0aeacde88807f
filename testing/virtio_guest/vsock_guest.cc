/*
 * Plays the guest's side of a socket device over two virtqueues: received packets arrive on queue
 * 0 and sent ones leave on queue 1. A buffer is tracked by its head descriptor while the device
 * holds it, then goes back to a pool keyed by size, because the heap behind it only ever
 * allocates. Sending either waits for its one chain or leaves several in flight, and the waiting
 * form first drains the queued chains so that the next completion on queue 1 can be its own.
 */
#include "testing/virtio_guest/vsock_guest.h"

#include <cstring>

namespace qmtest {

void VsockGuest::post(int count, uint32_t size) {
  for (int i = 0; i < count; ++i) {
    uint64_t at;
    // Reuse needs an exact size match: a free 4096-byte buffer does not serve a request for 2048,
    // which takes new guest RAM instead.
    auto it = free_.find(size);
    if (it != free_.end()) {
      at = it->second;
      free_.erase(it);
    } else {
      at = guest_.heap().alloc(size, 16);
    }
    vz::Segment s{at, size, true};
    posted_[guest_.submitSegments(0, {s})] = s;
  }
  guest_.notify(0);
}

std::optional<VsockGuest::Packet> VsockGuest::next(std::chrono::milliseconds timeout) {
  auto used = guest_.waitUsed(0, timeout);
  if (!used) return std::nullopt;
  return take(*used);
}

std::optional<VsockGuest::Packet> VsockGuest::tryNext() {
  auto used = guest_.reap(0);
  if (!used) return std::nullopt;
  return take(*used);
}

std::optional<VsockGuest::Packet> VsockGuest::take(VirtioGuest::Used used) {
  auto it = posted_.find(static_cast<uint16_t>(used.id));
  if (it == posted_.end()) return std::nullopt;
  vz::Segment s = it->second;
  posted_.erase(it);
  // The buffer joins the pool before its bytes are copied. That holds because only a later post,
  // on this same thread, can hand it to the device again.
  free_.emplace(static_cast<uint32_t>(s.len), s.addr);
  // One copy out of guest RAM, as a guest's reader takes the bytes.
  size_t n = std::min<size_t>(used.len, static_cast<size_t>(s.len));
  const uint8_t* bytes = guest_.memory().pointer(s.addr, static_cast<int64_t>(n));
  Packet p;
  // Keeps the length the device reported, while the copy stops at the buffer's end: 5000 reported
  // for a 4096-byte buffer gives used 5000 but reads 4096 bytes.
  p.used = used.len;
  if (bytes == nullptr) return p;
  if (auto h = vz::VsockHeader::parse({bytes, n})) p.header = *h;
  if (n > vz::VsockHeader::size) p.payload.assign(bytes + vz::VsockHeader::size, bytes + n);
  return p;
}

bool VsockGuest::send(const vz::VsockHeader& header, const std::vector<uint8_t>& payload) {
  vz::VsockHeader h = header;
  h.len = static_cast<uint32_t>(payload.size());
  auto wire = h.bytes();
  std::vector<uint8_t> bytes(wire.begin(), wire.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return sendRaw(bytes);
}

bool VsockGuest::sendRaw(const std::vector<uint8_t>& bytes) {
  if (!settle()) return false;
  // At least one byte is allocated, so an empty packet still has an address for its zero-length
  // segment.
  uint32_t size = static_cast<uint32_t>(std::max<size_t>(bytes.size(), 1));
  if (size > txSize_) {
    tx_ = guest_.heap().alloc(size, 16);
    txSize_ = size;
  }
  if (!bytes.empty()) {
    std::memcpy(guest_.memory().pointer(tx_, static_cast<int64_t>(bytes.size())), bytes.data(),
                bytes.size());
  }
  uint16_t head = guest_.submitSegments(1, {{tx_, static_cast<int64_t>(bytes.size()), false}});
  guest_.notify(1);
  auto used = guest_.waitUsed(1);
  return used && used->id == head;
}

bool VsockGuest::queue(const vz::VsockHeader& header, std::span<const uint8_t> payload) {
  while (auto used = guest_.reap(1)) release(*used);
  // At 32 chains in flight the call blocks until one comes back, which bounds both the descriptors
  // and the buffers in use.
  while (queued_.size() >= inFlightLimit) {
    auto used = guest_.waitUsed(1);
    if (!used) return false;
    release(*used);
  }
  vz::VsockHeader h = header;
  h.len = static_cast<uint32_t>(payload.size());
  uint32_t size = static_cast<uint32_t>(vz::VsockHeader::size + payload.size());
  uint64_t at;
  auto it = txFree_.find(size);
  if (it != txFree_.end()) {
    at = it->second;
    txFree_.erase(it);
  } else {
    at = guest_.heap().alloc(size, 16);
  }
  uint8_t* p = guest_.memory().pointer(at, size);
  auto wire = h.bytes();
  std::memcpy(p, wire.data(), wire.size());
  if (!payload.empty()) std::memcpy(p + wire.size(), payload.data(), payload.size());
  vz::Segment s{at, size, false};
  queued_[guest_.submitSegments(1, {s})] = s;
  guest_.notify(1);
  return true;
}

// Each completion gets its own wait of up to 10 s. A completion whose head was never queued also
// ends the drain with false.
bool VsockGuest::settle() {
  while (!queued_.empty()) {
    auto used = guest_.waitUsed(1);
    if (!used || !release(*used)) return false;
  }
  return true;
}

bool VsockGuest::release(VirtioGuest::Used used) {
  auto it = queued_.find(static_cast<uint16_t>(used.id));
  if (it == queued_.end()) return false;
  txFree_.emplace(static_cast<uint32_t>(it->second.len), it->second.addr);
  queued_.erase(it);
  return true;
}

vz::VsockHeader VsockGuest::packet(uint32_t guestPort, uint32_t hostPort, uint16_t op,
                                   uint32_t bufAlloc, uint32_t fwdCnt, uint32_t flags) {
  // CID 2 is the host's well-known address and 3 stands for this guest. The length stays 0 because
  // send and queue fill it in from the payload.
  return {.srcCID = 3,
          .dstCID = 2,
          .srcPort = guestPort,
          .dstPort = hostPort,
          .len = 0,
          .type = vz::vsockStreamType,
          .op = op,
          .flags = flags,
          .bufAlloc = bufAlloc,
          .fwdCnt = fwdCnt};
}

}  // namespace qmtest
