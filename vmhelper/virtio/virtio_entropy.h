// The virtio entropy device: fills the guest's buffers with strong random
// bytes from the host.
//
//   host.add(slot, std::make_shared<VirtioPCI>(std::make_shared<VirtioEntropy>(), ...));
//
// Thread-safety: requests are served on the device's worker thread.
#ifndef VMHELPER_VIRTIO_VIRTIO_ENTROPY_H_
#define VMHELPER_VIRTIO_VIRTIO_ENTROPY_H_

#include <memory>

#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_device.h"

namespace vz {

class VirtioEntropy : public VirtioDevice {
 public:
  uint32_t deviceID() const override { return 4; }
  uint64_t features() const override { return 0; }
  std::vector<uint16_t> queueSizes() const override { return {64}; }
  uint64_t readConfig(int64_t, int) override { return 0; }
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  // One pass over the request queue, as the worker runs it (also for fuzz
  // targets, which run it without a worker).
  void serve();

 private:
  DeviceLink link_;
};

// Fills bytes with the system's strong random bytes; false when it cannot.
bool fillRandom(uint8_t* bytes, size_t length);

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_ENTROPY_H_
