/*
 * Emulates the registers of a transmit-only UART. Data bytes gather in a buffer and leave a line
 * at a time, while other writes update the state and then drive the interrupt from the mask; reads
 * answer from constants and that state.
 */
#include "vmhelper/monitor/pl011.h"

#include "vmhelper/monitor/primecell.h"

namespace vz {
namespace {

constexpr uint64_t kDR = 0x000;
constexpr uint64_t kFR = 0x018;
constexpr uint64_t kIMSC = 0x038;
constexpr uint64_t kRIS = 0x03C;
constexpr uint64_t kMIS = 0x040;
constexpr uint64_t kICR = 0x044;

constexpr uint64_t kFlagsIdle = 0x90;  // transmit and receive FIFOs empty, not busy
constexpr uint64_t kTXIM = 0x20;

}  // namespace

PL011::PL011(SPI spi, std::function<void(std::span<const uint8_t>)> output)
    : spi_(spi), output_(std::move(output)) {}

uint64_t PL011::read(uint64_t offset, int) {
  if (auto id = primeCellID(kPL011IDs, offset)) return *id;
  std::lock_guard lock(lock_);
  switch (offset) {
    case kDR:
      return 0;
    case kFR:
      return kFlagsIdle;
    case kIMSC:
      return mask_;
    case kRIS:
      return kTXIM;
    case kMIS:
      return mask_ & kTXIM;
    default: {
      auto it = regs_.find(offset);
      return it == regs_.end() ? 0 : it->second;
    }
  }
}

void PL011::write(uint64_t offset, int, uint64_t value) {
  std::unique_lock lock(lock_);
  switch (offset) {
    case kDR: {
      line_.push_back(static_cast<uint8_t>(value));
      if (line_.back() == '\n' || line_.size() >= maxLine) {
        std::vector<uint8_t> line;
        // The swap leaves an empty buffer for other vCPUs before the lock is released, and output
        // runs without it.
        line.swap(line_);
        lock.unlock();
        output_(line);
        return;
      }
      break;
    }
    case kIMSC:
      mask_ = value & 0x7FF;
      break;
    // Nothing is cleared, but leaving the switch drives the level again below.
    case kICR:
      break;
    default:
      regs_[offset] = value;
  }
  bool level = mask_ & kTXIM;
  lock.unlock();
  spi_.set(level);
}

}  // namespace vz
