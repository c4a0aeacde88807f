// The contract between a virtio device model and its PCI transport.
//
// The transport calls readConfig/writeConfig on the vCPU thread of the
// access, activate once per DRIVER_OK (again after every reset), notify for
// an existing queue index, and reset after it reset the queues. No transport
// lock is held during any of these calls; notify must not block. A device
// keeps its transport weakly, and reaches its queues, guest memory and
// interrupts through it.
//
// Devices are held by shared_ptr (the transport owns one), so their workers
// can keep a weak reference and return at once when the device is gone.
#ifndef VMHELPER_VIRTIO_VIRTIO_DEVICE_H_
#define VMHELPER_VIRTIO_VIRTIO_DEVICE_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace vz {

class VirtioPCI;

class VirtioDevice : public std::enable_shared_from_this<VirtioDevice> {
 public:
  virtual ~VirtioDevice() = default;

  virtual uint32_t deviceID() const = 0;
  virtual uint64_t features() const = 0;
  // One entry per queue, in queue-index order: its maximum size.
  virtual std::vector<uint16_t> queueSizes() const = 0;

  // offset is from the start of the device configuration; size is the
  // access width.
  virtual uint64_t readConfig(int64_t offset, int size) = 0;
  virtual void writeConfig(int64_t offset, int size, uint64_t value) {
    (void)offset, (void)size, (void)value;
  }
  virtual void activate(VirtioPCI& transport) = 0;
  virtual void notify(int queue) = 0;
  virtual void reset() {}
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_DEVICE_H_
