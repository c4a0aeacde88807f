/*
 * Turns packet headers into structs and back one byte at a time, so the result does not depend on
 * the host's byte order or on alignment. parse and bytes use the same offsets and widths, so a
 * field moved in one must move in the other.
 */
#include "vmhelper/virtio/vsock_packet.h"

namespace vz {
namespace {

// Checks no bounds: the caller must have offset + width bytes, with width at most 8. Bytes 2c 01
// at width 2 give 0x2c | 0x01 << 8 = 300.
uint64_t load(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

void store(std::array<uint8_t, VsockHeader::size>& out, size_t offset, size_t width,
           uint64_t value) {
  for (size_t i = 0; i < width; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<VsockHeader> VsockHeader::parse(std::span<const uint8_t> b) {
  // Longer input passes, and what follows the header is ignored.
  if (b.size() < size) return std::nullopt;
  VsockHeader h;
  h.srcCID = load(b, 0, 8);
  h.dstCID = load(b, 8, 8);
  h.srcPort = static_cast<uint32_t>(load(b, 16, 4));
  h.dstPort = static_cast<uint32_t>(load(b, 20, 4));
  h.len = static_cast<uint32_t>(load(b, 24, 4));
  h.type = static_cast<uint16_t>(load(b, 28, 2));
  h.op = static_cast<uint16_t>(load(b, 30, 2));
  h.flags = static_cast<uint32_t>(load(b, 32, 4));
  h.bufAlloc = static_cast<uint32_t>(load(b, 36, 4));
  h.fwdCnt = static_cast<uint32_t>(load(b, 40, 4));
  return h;
}

std::array<uint8_t, VsockHeader::size> VsockHeader::bytes() const {
  std::array<uint8_t, size> out{};
  store(out, 0, 8, srcCID);
  store(out, 8, 8, dstCID);
  store(out, 16, 4, srcPort);
  store(out, 20, 4, dstPort);
  store(out, 24, 4, len);
  store(out, 28, 2, type);
  store(out, 30, 2, op);
  store(out, 32, 4, flags);
  store(out, 36, 4, bufAlloc);
  store(out, 40, 4, fwdCnt);
  return out;
}

}  // namespace vz
