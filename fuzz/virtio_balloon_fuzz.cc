// Hands the balloon a queue built from raw bytes: inflate and deflate page
// lists, or free page reports, as the guest lays them out. One balloon lives
// across inputs, so the lists meet the state earlier ones left. Checks what
// must hold for any guest: the balloon never holds more frames than RAM has,
// and every report is counted.
//
// Input: one byte choosing the queue (inflate, deflate, report), then the
// queue as fuzz/virtio_queue_input.h lays it out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/virtio_queue_input.h"
#include "vmhelper/virtio/virtio_balloon.h"

namespace {

struct Balloon {
  std::shared_ptr<vz::VirtioBalloon> device = std::make_shared<vz::VirtioBalloon>();
  std::shared_ptr<vz::VirtioPCI> transport = qmfuzz::deviceWorld().attach(device);
};

Balloon& balloon() {
  static Balloon* b = new Balloon;
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Balloon& b = balloon();
  int queue = data[0] % 3;
  auto& memory = qmfuzz::deviceWorld().memory();
  if (!qmfuzz::loadQueue(b.transport->queue(static_cast<size_t>(queue)), memory, data + 1,
                         size - 1)) {
    return 0;
  }
  auto before = b.device->status();
  b.device->serve(queue);
  auto after = b.device->status();
  if (b.device->inflatedFrames() > qmfuzz::kRamSize / vz::VirtioBalloon::pageSize) std::abort();
  if (after.reports < before.reports) std::abort();
  if (queue != 2 && after.reports != before.reports) std::abort();
  return 0;
}
