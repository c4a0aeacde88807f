// Hands the network device frames from the wire while the guest's receive
// queue is built from raw bytes: buffers anywhere, chained, indirect, too
// short, across the end of RAM or past it. Checks what must hold for any
// guest: every frame that finds a buffer is completed once, in order, with
// no more bytes reported than the header and the frame.
//
// Input: 3 bytes of frame length (little-endian, cut to the largest frame),
// 1 byte whose low 2 bits plus 1 give how many frames arrive in a row, then
// the queue as fuzz/virtio_queue_input.h lays it out.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/virtio_net_world.h"
#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_net.h"

namespace {

// The used ring's index and its newest element, when the guest put the
// ring where the device can read it back.
struct Used {
  uint16_t idx;
  uint32_t len;
};
std::optional<Used> newestUsed(vz::Virtqueue& q, vz::GuestMemory& m) {
  auto r = q.registers();
  if (r.size == 0) return std::nullopt;
  auto idx = m.load<uint16_t>(r.used + 2);
  if (!idx) return std::nullopt;
  uint16_t slot = static_cast<uint16_t>(*idx - 1) % r.size;
  auto len = m.load<uint32_t>(r.used + 8 + 8 * static_cast<uint64_t>(slot));
  if (!len) return std::nullopt;
  return Used{*idx, *len};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t frameLength = data[0] | data[1] << 8 | data[2] << 16;
  if (frameLength > vz::VirtioNet::maxFrame) frameLength = vz::VirtioNet::maxFrame;
  int frames = (data[3] & 3) + 1;
  qmfuzz::NetWorld& n = qmfuzz::netWorld();
  vz::GuestMemory& memory = qmfuzz::deviceWorld().memory();
  vz::Virtqueue& rx = n.transport->queue(0);
  if (!qmfuzz::loadQueue(rx, memory, data + 4, size - 4)) return 0;

  std::vector<uint8_t> frame(frameLength);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
  uint16_t taken = 0;
  for (int i = 0; i < frames; ++i) {
    if (!n.device->receiveNow(frame)) continue;
    ++taken;
    // The guest may have laid the used ring over its own buffers; the
    // element is written last, so what it says is the device's report.
    if (auto used = newestUsed(rx, memory)) {
      if (used->idx != taken) std::abort();
      if (used->len > vz::VirtioNet::headerSize + frameLength) std::abort();
    }
  }
  return 0;
}
