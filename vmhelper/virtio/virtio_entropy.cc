/*
 * Serves the guest's requests for random bytes: a kick makes the worker run serve, which fills
 * each chain's writable segments straight in guest memory.
 */
#include "vmhelper/virtio/virtio_entropy.h"

#include <sys/random.h>

#include <cerrno>

#include "vmhelper/virtio/virtio_pci.h"

namespace vz {

bool fillRandom(uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    // The call may return fewer bytes than asked, or be interrupted by a signal, so it repeats
    // from where it stopped. A length of 0 succeeds without a call.
    ssize_t n = getrandom(bytes + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void VirtioEntropy::activate(VirtioPCI& transport) {
  link_.activate(transport, "virtio-rng", [self = weakSelf(this)](int) {
    if (auto device = self.lock()) device->serve();
  });
}

void VirtioEntropy::notify(int queue) { link_.kick(queue); }

void VirtioEntropy::serve() {
  auto transport = link_.transport();
  if (!transport) return;
  Virtqueue& requests = transport->queue(0);
  bool wanted = false;
  while (auto chain = requests.pop()) {
    int64_t written = 0;
    for (const auto& segment : chain->writable()) {
      uint8_t* p = transport->memory().pointer(segment.addr, segment.len);
      // A failing generator is treated like an unreachable buffer: the guest
      // gets only what was really random.
      if (p == nullptr || !fillRandom(p, static_cast<size_t>(segment.len))) break;
      // Counts whole segments only: if the second of 16 + 48 bytes fails, the guest is told 16.
      written += segment.len;
    }
    wanted |= requests.push(chain->head, static_cast<uint32_t>(written));
  }
  if (wanted) transport->interrupt();
}

}  // namespace vz
