// The 44-byte header of a virtio socket packet, read from and written to the
// little-endian form the guest sees.
//
//   auto header = VsockHeader::parse(bytes);   // nothing when shorter than 44
//   if (header && header->op == VsockOp::request) ...
//   auto wire = header->bytes();
#ifndef VMHELPER_VIRTIO_VSOCK_PACKET_H_
#define VMHELPER_VIRTIO_VSOCK_PACKET_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vz {

namespace VsockOp {
inline constexpr uint16_t request = 1;
inline constexpr uint16_t response = 2;
inline constexpr uint16_t rst = 3;
inline constexpr uint16_t shutdown = 4;
inline constexpr uint16_t rw = 5;
inline constexpr uint16_t creditUpdate = 6;
inline constexpr uint16_t creditRequest = 7;
}  // namespace VsockOp

// SHUTDOWN flags: what the sender will no longer do.
namespace VsockShutdown {
inline constexpr uint32_t receive = 1;
inline constexpr uint32_t send = 2;
}  // namespace VsockShutdown

inline constexpr uint16_t vsockStreamType = 1;

struct VsockHeader {
  static constexpr size_t size = 44;

  uint64_t srcCID = 0;
  uint64_t dstCID = 0;
  uint32_t srcPort = 0;
  uint32_t dstPort = 0;
  uint32_t len = 0;
  uint16_t type = 0;
  uint16_t op = 0;
  uint32_t flags = 0;
  uint32_t bufAlloc = 0;
  uint32_t fwdCnt = 0;

  static std::optional<VsockHeader> parse(std::span<const uint8_t> bytes);
  std::array<uint8_t, size> bytes() const;

  bool operator==(const VsockHeader&) const = default;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VSOCK_PACKET_H_
