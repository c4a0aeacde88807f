// The UEFI firmware image and the empty variable store that travel inside the
// helper's own executable, placed there at build time from the distribution's
// arm64 EDK2 build.
//
//   auto code = embeddedFirmware("__code");   // flash bank 0
//   auto vars = embeddedFirmware("__vars");   // the template of edk2-vars
//   if (!code || !vars) ... the own monitor cannot run ...
#ifndef VMHELPER_MACHINE_EMBEDDED_FIRMWARE_H_
#define VMHELPER_MACHINE_EMBEDDED_FIRMWARE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vz {

inline constexpr std::string_view firmwareSegment = "__QMFW";
inline constexpr std::string_view ownVariableStore = "edk2-vars";

// A copy of the named section ("__code" or "__vars"); nothing when the
// section is missing or empty.
std::optional<std::vector<uint8_t>> embeddedFirmware(std::string_view section);

}  // namespace vz

#endif  // VMHELPER_MACHINE_EMBEDDED_FIRMWARE_H_
