// The identification registers every ARM PrimeCell peripheral answers at
// offsets 0xFE0 to 0xFFC, one byte in each 32-bit register, by which firmware
// and kernels recognise the part.
#ifndef VMHELPER_MONITOR_PRIMECELL_H_
#define VMHELPER_MONITOR_PRIMECELL_H_

#include <array>
#include <cstdint>
#include <optional>

namespace vz {

using PrimeCellIDs = std::array<uint8_t, 8>;
inline constexpr PrimeCellIDs kPL011IDs = {0x11, 0x10, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
inline constexpr PrimeCellIDs kPL031IDs = {0x31, 0x10, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

// The register at offset when it is one of the identification registers.
inline std::optional<uint64_t> primeCellID(const PrimeCellIDs& ids, uint64_t offset) {
  if (offset < 0xFE0 || offset > 0xFFF) return std::nullopt;
  return ids[(offset - 0xFE0) / 4];
}

}  // namespace vz

#endif  // VMHELPER_MONITOR_PRIMECELL_H_
