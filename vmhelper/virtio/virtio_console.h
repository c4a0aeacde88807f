// The output-only virtio console: whatever the guest writes on the transmit
// queue goes to the output function (the machine points it at serial.log,
// shared with the UART). The receive queue is never served, so the guest
// gets no console input.
//
//   auto console = std::make_shared<VirtioConsole>([&](auto bytes) { serial.write(bytes); });
//
// Thread-safety: output is called on the device's worker thread.
#ifndef VMHELPER_VIRTIO_VIRTIO_CONSOLE_H_
#define VMHELPER_VIRTIO_VIRTIO_CONSOLE_H_

#include <functional>
#include <memory>
#include <span>

#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_device.h"

namespace vz {

class VirtioConsole : public VirtioDevice {
 public:
  static constexpr int64_t maxWrite = 65536;

  explicit VirtioConsole(std::function<void(std::span<const uint8_t>)> output);

  uint32_t deviceID() const override { return 3; }
  uint64_t features() const override { return 0; }
  std::vector<uint16_t> queueSizes() const override { return {64, 64}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  // One pass over the transmit queue, as the worker runs it (also for fuzz
  // targets, which run it without a worker).
  void serve();

 private:
  const std::function<void(std::span<const uint8_t>)> output_;
  DeviceLink link_;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_CONSOLE_H_
