// Hands the console a transmit queue built from raw bytes and checks what
// must hold for any guest: each chain reaches the serial log as one write of
// at most the console's bound.
//
// Input: the queue as fuzz/virtio_queue_input.h lays it out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_console.h"

namespace {

struct Console {
  std::shared_ptr<vz::VirtioConsole> device =
      std::make_shared<vz::VirtioConsole>([](std::span<const uint8_t> bytes) {
        if (bytes.size() > static_cast<size_t>(vz::VirtioConsole::maxWrite)) std::abort();
      });
  std::shared_ptr<vz::VirtioPCI> transport = qmfuzz::deviceWorld().attach(device);
};

Console& console() {
  static Console* c = new Console;
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Console& c = console();
  if (!qmfuzz::loadQueue(c.transport->queue(1), qmfuzz::deviceWorld().memory(), data, size)) {
    return 0;
  }
  c.device->serve();
  return 0;
}
