// The network device of the fuzz targets, attached once to the device world,
// with a datagram socket pair as its wire: ends[0] is the device's, ends[1]
// the network's. Nothing writes to the wire unless a target does, so the
// receive thread never takes a buffer from under a target.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_net.h"

namespace qmfuzz {

struct NetWorld {
  NetWorld() {
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    device = std::make_shared<vz::VirtioNet>(ends[0], std::array<uint8_t, 6>{2, 0, 0, 0, 0, 1});
    transport = deviceWorld().attach(device);
  }
  int ends[2];
  std::shared_ptr<vz::VirtioNet> device;
  std::shared_ptr<vz::VirtioPCI> transport;
};

// Lives to the end: the device's threads outlast every input.
inline NetWorld& netWorld() {
  static NetWorld* world = new NetWorld;
  return *world;
}

}  // namespace qmfuzz
