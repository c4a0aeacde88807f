// The memory balloon: the host sets a target of 4 KiB pages for the guest to
// hand over; the guest inflates and deflates by page frame number and reports
// free ranges. Host memory is given back in whole 2 MiB blocks only: a block
// is discarded once all 512 of its frames are in the balloon, and each
// reported range releases the whole blocks inside it.
//
//   auto balloon = std::make_shared<VirtioBalloon>();
//   balloon->setTarget(pages);          // config-change interrupt when active
//   auto s = balloon->status();         // target, actual, report totals
//
// Thread-safety: the worker serves the three queues; setTarget and status
// come from the helper's main queue; configuration from vCPU threads. One lock
// guards the state; discards run outside it.
#ifndef VMHELPER_VIRTIO_VIRTIO_BALLOON_H_
#define VMHELPER_VIRTIO_VIRTIO_BALLOON_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/common/log_budget.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"

namespace vz {

class VirtioBalloon : public VirtioDevice {
 public:
  static constexpr uint64_t fReporting = 0x20;
  static constexpr uint64_t pageSize = 4096;
  static constexpr uint64_t framesPerBlock = GuestMemory::block / pageSize;

  struct Status {
    uint32_t targetPages = 0;
    uint32_t actualPages = 0;
    uint64_t reportedBytes = 0;
    uint64_t reports = 0;
    uint64_t failedBytes = 0;
  };

  uint32_t deviceID() const override { return 5; }
  uint64_t features() const override { return 1 << 2 | fReporting; }  // DEFLATE_ON_OOM
  std::vector<uint16_t> queueSizes() const override { return {128, 128, 128}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void writeConfig(int64_t offset, int size, uint64_t value) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;
  void reset() override;

  void setTarget(uint32_t pages);
  Status status() const;
  // The frames currently in the balloon.
  size_t inflatedFrames() const;

  // The page frame numbers a chain carries: up to 256 little-endian u32.
  static std::vector<uint64_t> pfns(const Chain& chain, const GuestMemory& memory);

  // One pass over queue, as the worker runs it (also for fuzz targets, which
  // run it without a worker).
  void serve(int queue);

 private:
  void inflate(const Chain& chain, GuestMemory& memory);
  void deflate(const Chain& chain, const GuestMemory& memory);
  void report(const Chain& chain, GuestMemory& memory);

  DeviceLink link_;
  mutable std::mutex lock_;
  // All guarded by lock_.
  uint32_t target_ = 0;
  uint32_t actual_ = 0;
  std::set<uint64_t> inflated_;
  std::map<uint64_t, uint32_t> inBlock_;
  uint64_t reportedBytes_ = 0;
  uint64_t reports_ = 0;
  uint64_t failedBytes_ = 0;
  int reportedOrder_ = -1;
  // A guest can reset its driver, or report blocks under a page, without
  // end: each kind of line has a budget, then one line saying so.
  LogBudget activations_{4, "balloon: further starts of the guest's driver are not logged"};
  LogBudget firstReports_{
      4, "balloon: further free page reports of blocks under 4 KiB are not logged"};
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_BALLOON_H_
