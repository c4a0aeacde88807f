// Hands the entropy device a request queue built from raw bytes: writable
// buffers anywhere, in RAM, across its end or past it. The sanitizers check
// that random bytes land only in guest RAM.
//
// Input: the queue as fuzz/virtio_queue_input.h lays it out.
#include <cstddef>
#include <cstdint>

#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_entropy.h"

namespace {

struct Entropy {
  std::shared_ptr<vz::VirtioEntropy> device = std::make_shared<vz::VirtioEntropy>();
  std::shared_ptr<vz::VirtioPCI> transport = qmfuzz::deviceWorld().attach(device);
};

Entropy& entropy() {
  static Entropy* e = new Entropy;
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Entropy& e = entropy();
  if (!qmfuzz::loadQueue(e.transport->queue(0), qmfuzz::deviceWorld().memory(), data, size)) {
    return 0;
  }
  e.device->serve();
  return 0;
}
