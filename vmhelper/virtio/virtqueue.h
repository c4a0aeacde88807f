// The device side of a split virtqueue living in guest memory, and the
// descriptor chains it hands to a device.
//
//   while (auto chain = queue.pop()) {
//     auto request = chain->read(memory, 16);
//     size_t n = chain->write(memory, answer, 0);
//     wanted |= queue.push(chain->head, n);
//   }
//   if (wanted) transport->interrupt();
//
// Everything the guest supplies is checked: indices, lengths, loops and
// nested indirect tables. A chain the device cannot walk comes back as its
// head with no segments, so the driver still gets its descriptor back.
//
// Thread-safety: every method takes the queue's own lock, so one thread may
// pop while others complete.
#ifndef VMHELPER_VIRTIO_VIRTQUEUE_H_
#define VMHELPER_VIRTIO_VIRTQUEUE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vmhelper/monitor/guest_memory.h"

namespace vz {

// Feature bits the transport itself offers or honours.
namespace VirtioFeature {
inline constexpr uint64_t indirectDesc = uint64_t{1} << 28;
inline constexpr uint64_t eventIdx = uint64_t{1} << 29;
inline constexpr uint64_t version1 = uint64_t{1} << 32;
}  // namespace VirtioFeature

struct Segment {
  uint64_t addr = 0;
  int64_t len = 0;
  bool writable = false;

  bool operator==(const Segment&) const = default;
};

struct Chain {
  uint16_t head = 0;
  std::vector<Segment> segments;

  std::vector<Segment> readable() const;
  std::vector<Segment> writable() const;
  int64_t readableLength() const;
  int64_t writableLength() const;

  // The readable bytes in order, at most limit; stops at a segment that is
  // not wholly in RAM or has no length.
  std::vector<uint8_t> read(const GuestMemory& memory, int64_t limit) const;
  // The same into out, replacing what it held (its storage is reused).
  void read(const GuestMemory& memory, int64_t limit, std::vector<uint8_t>& out) const;
  // Copies bytes into the writable segments after skip bytes of writable
  // space; the count copied.
  int64_t write(const GuestMemory& memory, std::span<const uint8_t> bytes, int64_t skip) const;
};

class Virtqueue {
 public:
  enum class Register { size, ready, desc, avail, used };
  struct Registers {
    uint16_t size = 0;
    bool ready = false;
    uint64_t desc = 0;
    uint64_t avail = 0;
    uint64_t used = 0;
  };

  Virtqueue(const GuestMemory& memory, uint16_t max);
  Virtqueue(const Virtqueue&) = delete;
  Virtqueue& operator=(const Virtqueue&) = delete;

  uint16_t max() const { return max_; }

  // The next chain the driver made available, or nothing.
  std::optional<Chain> pop();
  // The same into chain, reusing its segments' storage; false when there is
  // nothing (chain is then left as it was).
  bool pop(Chain& chain);
  // Completes the chain with head; whether the driver wants an interrupt.
  bool push(uint16_t head, uint32_t written);
  // The entry last consumed by pop is consumed again by the next pop.
  void undo();
  void set(Register which, uint64_t value);
  Registers registers() const;
  void setEventIdx(bool on);
  void reset();

 private:
  // False when the chain is malformed; segments then holds part of it.
  bool walkLocked(uint16_t head, std::vector<Segment>& segments) const;

  const GuestMemory& memory_;
  const uint16_t max_;
  mutable std::mutex lock_;
  // All guarded by lock_.
  uint16_t size_;
  bool ready_ = false;
  uint64_t desc_ = 0;
  uint64_t avail_ = 0;
  uint64_t used_ = 0;
  bool eventIdx_ = false;
  uint16_t lastAvail_ = 0;
  uint16_t usedIdx_ = 0;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTQUEUE_H_
