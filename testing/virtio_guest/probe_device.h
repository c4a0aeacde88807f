// A virtio device that does nothing by itself: tests pop and push its queues
// directly through the transport and read what the transport called.
//
//   auto device = std::make_shared<qmtest::ProbeDevice>(2, std::vector<uint16_t>{256});
//   auto& guest = machine.add(device);
//   guest.start();
//   auto chain = machine.host().function(1)->queue(0).pop();
//
// Thread-safety: the counters are atomic; config is guarded by its lock.
#ifndef TESTING_VIRTIO_GUEST_PROBE_DEVICE_H_
#define TESTING_VIRTIO_GUEST_PROBE_DEVICE_H_

#include <atomic>
#include <mutex>
#include <vector>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_device.h"

namespace qmtest {

class ProbeDevice : public vz::VirtioDevice {
 public:
  ProbeDevice(uint32_t id, std::vector<uint16_t> sizes, uint64_t features = 0)
      : id_(id), sizes_(std::move(sizes)), features_(features) {}

  uint32_t deviceID() const override { return id_; }
  uint64_t features() const override { return features_; }
  std::vector<uint16_t> queueSizes() const override { return sizes_; }
  uint64_t readConfig(int64_t offset, int size) override {
    std::lock_guard guard(lock_);
    return vz::configBytes(config_, offset, size);
  }
  void writeConfig(int64_t offset, int size, uint64_t value) override {
    std::lock_guard guard(lock_);
    for (int i = 0; i < size; ++i) {
      if (offset + i >= 0 && static_cast<size_t>(offset + i) < config_.size()) {
        config_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
      }
    }
  }
  void activate(vz::VirtioPCI&) override { ++activations; }
  void notify(int queue) override {
    ++notifies;
    lastNotified = queue;
  }
  void reset() override { ++resets; }

  std::atomic<int> activations{0};
  std::atomic<int> notifies{0};
  std::atomic<int> lastNotified{-1};
  std::atomic<int> resets{0};

 private:
  const uint32_t id_;
  const std::vector<uint16_t> sizes_;
  const uint64_t features_;
  std::mutex lock_;
  std::vector<uint8_t> config_ = std::vector<uint8_t>(16, 0);
};

}  // namespace qmtest

#endif  // TESTING_VIRTIO_GUEST_PROBE_DEVICE_H_
