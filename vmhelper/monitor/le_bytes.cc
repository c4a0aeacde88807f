/*
 * Turns integers into byte lists, low byte first, and reads a value back from any window of such a
 * list; append joins the lists.
 */
#include "vmhelper/monitor/le_bytes.h"

namespace vz {
namespace {

std::vector<uint8_t> littleEndian(uint64_t value, int count) {
  std::vector<uint8_t> out(count);
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

}  // namespace

std::vector<uint8_t> le16(uint16_t value) { return littleEndian(value, 2); }
std::vector<uint8_t> le32(uint32_t value) { return littleEndian(value, 4); }
std::vector<uint8_t> le64(uint64_t value) { return littleEndian(value, 8); }

uint64_t configBytes(std::span<const uint8_t> bytes, int64_t offset, int size) {
  uint64_t value = 0;
  // The bound of 8 keeps the shift below 64. With bytes {0x34, 0x12}, offset 1 and size 4 give
  // 0x12, the rest being zero.
  for (int i = 0; i < size && i < 8; ++i) {
    int64_t at = offset + i;
    if (at < 0 || static_cast<uint64_t>(at) >= bytes.size()) continue;
    value |= static_cast<uint64_t>(bytes[at]) << (8 * i);
  }
  return value;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace vz
