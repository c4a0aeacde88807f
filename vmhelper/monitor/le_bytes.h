// Little-endian byte helpers for guest-visible structures: devices, the
// transport and the table builders lay a structure out as a byte list and
// answer register reads from it.
//
//   auto config = le64(sectors);                 // 8 bytes, low byte first
//   return configBytes(config, offset, size);    // any offset, width up to 8
#ifndef VMHELPER_MONITOR_LE_BYTES_H_
#define VMHELPER_MONITOR_LE_BYTES_H_

#include <cstdint>
#include <span>
#include <vector>

namespace vz {

std::vector<uint8_t> le16(uint16_t value);
std::vector<uint8_t> le32(uint32_t value);
std::vector<uint8_t> le64(uint64_t value);

// The little-endian value of size bytes of bytes from offset; bytes past the
// end read as 0 and bytes beyond the eighth do not contribute.
uint64_t configBytes(std::span<const uint8_t> bytes, int64_t offset, int size);

// Appends more to out.
void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more);

}  // namespace vz

#endif  // VMHELPER_MONITOR_LE_BYTES_H_
