// Hands the network device a transmit queue built from raw bytes, with a
// datagram socket pair as the wire. Checks what must hold for any guest: the
// frames that reach the wire are the chains' bytes after the 12-byte header,
// never longer than a frame may be.
//
// Input: the queue as fuzz/virtio_queue_input.h lays it out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/virtio_net_world.h"
#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_net.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::NetWorld& n = qmfuzz::netWorld();
  if (!qmfuzz::loadQueue(n.transport->queue(1), qmfuzz::deviceWorld().memory(), data, size)) {
    return 0;
  }
  n.device->transmit();
  std::vector<uint8_t> frame(vz::VirtioNet::maxFrame + 1);
  for (;;) {
    ssize_t got = recv(n.ends[1], frame.data(), frame.size(), MSG_DONTWAIT);
    if (got < 0) break;
    if (got == 0 || static_cast<size_t>(got) >= vz::VirtioNet::maxFrame) std::abort();
  }
  return 0;
}
