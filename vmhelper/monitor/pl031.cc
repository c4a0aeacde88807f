/*
 * Keeps a clock as an offset from the host's time, in seconds. A load stores the difference
 * between the loaded value and the host's clock, and a count read adds it to the current time,
 * both under the lock.
 */
#include "vmhelper/monitor/pl031.h"

#include <chrono>

#include "vmhelper/monitor/primecell.h"

namespace vz {
namespace {

constexpr uint64_t kDR = 0x00;
constexpr uint64_t kMR = 0x04;
constexpr uint64_t kLR = 0x08;
constexpr uint64_t kCR = 0x0C;
constexpr uint64_t kIMSC = 0x10;

}  // namespace

PL031::PL031(std::function<int64_t()> now) : now_(std::move(now)) {}

int64_t PL031::systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t PL031::countLocked() {
  int64_t now = now_();
  // The sum of a guest-chosen offset and the clock; computed without
  // overflow, and a moment before 1970 reads as 0.
  int64_t sum;
  // Only two numbers of the same sign can overflow, so the offset's sign tells which end to clamp
  // to.
  if (__builtin_add_overflow(now, offset_, &sum)) sum = offset_ < 0 ? 0 : INT64_MAX;
  return sum < 0 ? 0 : static_cast<uint64_t>(sum);
}

uint64_t PL031::read(uint64_t offset, int) {
  if (auto id = primeCellID(kPL031IDs, offset)) return *id;
  std::lock_guard lock(lock_);
  switch (offset) {
    case kDR:
    case kLR:
      return countLocked();
    case kMR:
      return match_;
    case kCR:
      return 1;  // always enabled
    case kIMSC:
      return mask_;
    default:
      return 0;
  }
}

void PL031::write(uint64_t offset, int, uint64_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  std::lock_guard lock(lock_);
  switch (offset) {
    case kMR:
      match_ = v;
      break;
    case kLR:
      // Loading 100 when the host says 1000 stores -900; at 1042 the clock reads 142.
      offset_ = static_cast<int64_t>(v) - now_();
      break;
    case kIMSC:
      mask_ = v & 1;
      break;
    default:
      break;
  }
}

}  // namespace vz
