// The virtio block device: one disk image file of the host served to the
// guest. The worker pops requests and hands each to a concurrent pool, which
// reads and writes the file positionally straight into and out of guest RAM;
// at most 64 requests are in flight, and the worker stops popping at the
// 65th until one completes.
//
// Handed-over requests wait in a list that pool tasks drain: a task carries
// out requests until the list is empty, and one more task is started only
// when none is already on its way, so a burst of short requests costs a few
// thread wake-ups rather than one per request, while requests that block on
// the disk still spread over up to 64 pool threads.
//
//   auto disk = VirtioBlock::open(path, /*readOnly=*/false, "disk");
//   if (!disk) return std::unexpected(disk.error());   // "open <path>: ..."
//   host.add(slot, std::make_shared<VirtioPCI>(*disk, memory, slot, host));
//
// Guest faults never fail the device: they become IOERR or UNSUPP statuses,
// or a completion of 0 bytes when a request has no header or status byte.
//
// Thread-safety: requests run on the pool concurrently; completions are
// serialised by the device's push lock.
#ifndef VMHELPER_VIRTIO_VIRTIO_BLOCK_H_
#define VMHELPER_VIRTIO_VIRTIO_BLOCK_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "platform/dispatch/queue.h"
#include "vmhelper/monitor/vmm_error.h"
#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"

namespace vz {

class VirtioBlock : public VirtioDevice {
 public:
  static constexpr int maxInflight = 64;
  static constexpr uint32_t maxDiscardSectors = 0x400000;

  enum Type : uint32_t { in = 0, out = 1, flush = 4, getID = 8, discard = 11, writeZeroes = 13 };
  enum Status : uint8_t { ok = 0, ioerr = 1, unsupp = 2 };

  // Opens the image close-on-exec. pool is where requests run; by default a
  // concurrent queue "virtio-blk" of maxInflight.
  static MonitorResult<std::shared_ptr<VirtioBlock>> open(
      const std::string& path, bool readOnly, std::string serial,
      std::shared_ptr<dispatch::Queue> pool = nullptr);
  ~VirtioBlock() override;

  uint32_t deviceID() const override { return 2; }
  uint64_t features() const override;
  std::vector<uint16_t> queueSizes() const override { return {256}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  uint64_t sectors() const { return sectors_; }
  bool readOnly() const { return readOnly_; }
  // Requests handed to the pool and not yet completed.
  int inFlight() const { return inFlight_.load(); }

  // Carries out one request on guest memory and writes its status byte; the
  // bytes written into the chain (status included), or 0 when the chain has
  // no header or no status byte.
  uint32_t handle(const Chain& chain, const GuestMemory& memory);
  // Writes zeros over [offset, offset + count) of the file.
  bool zero(uint64_t offset, uint64_t count);

 private:
  VirtioBlock(int fd, bool readOnly, uint64_t sectors, std::string serial,
              std::shared_ptr<dispatch::Queue> pool);
  void serve(int queue);
  // Hands a chain to the pool: true when a pool task must be started for it.
  bool handOver(Chain& chain);
  void startDrain(const std::weak_ptr<VirtioPCI>& transport);
  // A pool task: carries out handed-over requests until none is left.
  void drain(const std::weak_ptr<VirtioPCI>& weakTransport);
  void complete(const std::shared_ptr<VirtioPCI>& transport, const Chain& chain);

  Status transfer(const Chain& chain, uint32_t type, uint64_t sector, const GuestMemory& memory,
                  int64_t& written);
  Status discardRange(const Chain& chain, const GuestMemory& memory);
  Status identify(const Chain& chain, const GuestMemory& memory, int64_t& written);

  const int fd_;
  const bool readOnly_;
  const uint64_t sectors_;
  const std::string serial_;
  std::shared_ptr<dispatch::Queue> pool_;
  std::counting_semaphore<maxInflight> inflight_{maxInflight};
  std::atomic<int> inFlight_{0};
  std::mutex pushLock_;
  DeviceLink link_;

  // The chain the worker pops into; worker thread only.
  Chain popped_;
  // Handed-over requests, one slot each; a slot's chain keeps its storage
  // from request to request.
  std::array<Chain, maxInflight> slots_;
  std::mutex handLock_;
  // All guarded by handLock_.
  std::array<int, maxInflight> free_{};  // slot indices, a stack of freeCount_
  int freeCount_ = 0;
  std::array<int, maxInflight> ready_{};  // slot indices in hand-over order, a ring
  int readyFirst_ = 0;
  int readyCount_ = 0;
  int draining_ = 0;  // pool tasks started and not yet finished
  int starting_ = 0;  // of those, the ones that have not yet taken a request
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_BLOCK_H_
