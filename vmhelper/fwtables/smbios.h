// The SMBIOS data the firmware installs for the guest: a BIOS information
// structure naming the firmware and a system information structure naming
// the product with the machine's UUID, and the SMBIOS 3.0 entry point.
//
//   auto tables = smbiosTables(uuid);
//   auto anchor = smbiosAnchor(tables.size());
//   // served as "etc/smbios/smbios-anchor", then "etc/smbios/smbios-tables"
//
// The firmware places the table and fills in its address in the entry point;
// the entry point's checksum is computed here.
#ifndef VMHELPER_FWTABLES_SMBIOS_H_
#define VMHELPER_FWTABLES_SMBIOS_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vz {

inline constexpr std::string_view smbiosAnchorFile = "etc/smbios/smbios-anchor";
inline constexpr std::string_view smbiosTablesFile = "etc/smbios/smbios-tables";

// Types 0 and 1, each with its strings; no end-of-table structure. The UUID's
// bytes are copied in the order given.
std::vector<uint8_t> smbiosTables(const std::array<uint8_t, 16>& uuid);
// The 24-byte 3.0 entry point for a structure table of tableSize bytes.
std::vector<uint8_t> smbiosAnchor(uint32_t tableSize);

}  // namespace vz

#endif  // VMHELPER_FWTABLES_SMBIOS_H_
