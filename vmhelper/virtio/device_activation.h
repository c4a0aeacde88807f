// What a virtio device learns at activation: its transport (kept weakly) and
// its worker, created at the first activation and kept across resets.
//
//   void activate(VirtioPCI& t) override {
//     link_.activate(t, "virtio-rng", [weak = weakSelf()](int q) { ... });
//   }
//   void notify(int q) override { link_.kick(q); }
//   auto transport = link_.transport();   // in serve; nothing once it is gone
//
// Thread-safety: activate runs on a vCPU thread while the worker and other
// vCPU threads read; every method takes the link's lock.
#ifndef VMHELPER_VIRTIO_DEVICE_ACTIVATION_H_
#define VMHELPER_VIRTIO_DEVICE_ACTIVATION_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vmhelper/virtio/queue_worker.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {

class DeviceLink {
 public:
  // Stores the transport; on the first call also starts the worker named
  // name with serve. True on that first call.
  bool activate(VirtioPCI& transport, const std::string& name, std::function<void(int)> serve) {
    std::lock_guard guard(lock_);
    transport_ = transport.weak_from_this();
    if (worker_) return false;
    worker_ = std::make_unique<QueueWorker>(name, std::move(serve));
    return true;
  }
  std::shared_ptr<VirtioPCI> transport() const {
    std::lock_guard guard(lock_);
    return transport_.lock();
  }
  // Nothing before the first activation.
  void kick(int queue) const {
    std::lock_guard guard(lock_);
    if (worker_) worker_->kick(queue);
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<VirtioPCI> transport_;   // guarded by lock_
  std::unique_ptr<QueueWorker> worker_;  // guarded by lock_
};

// A weak reference to device as its own type, for worker callbacks.
template <class Device>
std::weak_ptr<Device> weakSelf(Device* device) {
  return std::static_pointer_cast<Device>(device->shared_from_this());
}

}  // namespace vz

#endif  // VMHELPER_VIRTIO_DEVICE_ACTIVATION_H_
