// The guest's side of the virtio socket device, for tests and benchmarks:
// packets sent on the transmit queue, receive buffers posted from a reused
// pool, and packets read back in the order the device completed them.
//
//   VsockGuest g(guest);                    // guest started with the device
//   g.post(4);                              // four 4 KiB receive buffers
//   auto request = g.next();                // REQUEST from host port 1024
//   g.send(g.reply(*request, VsockOp::response, 65536));
//
// Thread-safety: one test thread, like VirtioGuest.
#ifndef TESTING_VIRTIO_GUEST_VSOCK_GUEST_H_
#define TESTING_VIRTIO_GUEST_VSOCK_GUEST_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtio/vsock_packet.h"

namespace qmtest {

class VsockGuest {
 public:
  static constexpr uint32_t bufferSize = 4096;

  struct Packet {
    vz::VsockHeader header;
    std::vector<uint8_t> payload;  // what followed the header in the used length
    uint32_t used = 0;             // the used length
  };

  explicit VsockGuest(VirtioGuest& guest) : guest_(guest) {}

  // Posts count receive buffers of size bytes and notifies the receive queue.
  void post(int count = 1, uint32_t size = bufferSize);
  // The next completed receive buffer as a packet, within timeout.
  std::optional<Packet> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next completed receive buffer if there is one now.
  std::optional<Packet> tryNext();
  // Sends header (its len set to the payload's) and payload as one transmit
  // chain and waits until the device completed it; false when it did not
  // within 10 s.
  bool send(const vz::VsockHeader& header, const std::vector<uint8_t>& payload = {});
  bool sendRaw(const std::vector<uint8_t>& bytes);
  // Sends header and payload as one transmit chain without waiting for the
  // device, as a guest keeps several in flight (at most inFlightLimit, each
  // in a buffer of its own reused once completed); false when no buffer came
  // back within 10 s.
  bool queue(const vz::VsockHeader& header, std::span<const uint8_t> payload = {});
  // Waits until the device completed every queued chain; false after 10 s.
  bool settle();
  static constexpr size_t inFlightLimit = 32;

  // A packet from guest port to host port as the guest builds it.
  static vz::VsockHeader packet(uint32_t guestPort, uint32_t hostPort, uint16_t op,
                                uint32_t bufAlloc = 0, uint32_t fwdCnt = 0, uint32_t flags = 0);
  // A packet answering p on the same ports.
  static vz::VsockHeader reply(const Packet& p, uint16_t op, uint32_t bufAlloc = 0,
                               uint32_t fwdCnt = 0, uint32_t flags = 0) {
    return packet(p.header.dstPort, p.header.srcPort, op, bufAlloc, fwdCnt, flags);
  }

  VirtioGuest& guest() { return guest_; }

 private:
  std::optional<Packet> take(VirtioGuest::Used used);
  // Frees the transmit buffer of a completed queued chain; false when the
  // chain was not queued.
  bool release(VirtioGuest::Used used);

  VirtioGuest& guest_;
  std::multimap<uint32_t, uint64_t> free_;  // receive buffers by size
  std::map<uint16_t, vz::Segment> posted_;  // by head
  uint64_t tx_ = 0;
  uint32_t txSize_ = 0;
  std::multimap<uint32_t, uint64_t> txFree_;  // queued chains' buffers by size
  std::map<uint16_t, vz::Segment> queued_;    // by head
};

}  // namespace qmtest

#endif  // TESTING_VIRTIO_GUEST_VSOCK_GUEST_H_
