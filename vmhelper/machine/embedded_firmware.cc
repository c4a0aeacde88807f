#include "vmhelper/machine/embedded_firmware.h"

// The build passes the image files and the length of the store's template
// (the leading bytes of the distribution's variable file) as definitions.
#if !defined(QM_FIRMWARE_CODE) || !defined(QM_FIRMWARE_VARS) || !defined(QM_FIRMWARE_VARS_LENGTH)
#error "the build must name the firmware files"
#endif

#define QM_STRINGIFY_(x) #x
#define QM_STRINGIFY(x) QM_STRINGIFY_(x)

// Each image in a read-only section of its own, between two symbols.
__asm__(".pushsection __QMFW.__code,\"a\"\n"
        ".balign 16\n"
        ".globl qm_firmware_code_begin\n.hidden qm_firmware_code_begin\n"
        "qm_firmware_code_begin:\n"
        ".incbin \"" QM_FIRMWARE_CODE "\"\n"
        ".globl qm_firmware_code_end\n.hidden qm_firmware_code_end\n"
        "qm_firmware_code_end:\n"
        ".popsection\n"
        ".pushsection __QMFW.__vars,\"a\"\n"
        ".balign 16\n"
        ".globl qm_firmware_vars_begin\n.hidden qm_firmware_vars_begin\n"
        "qm_firmware_vars_begin:\n"
        ".incbin \"" QM_FIRMWARE_VARS "\", 0, " QM_STRINGIFY(QM_FIRMWARE_VARS_LENGTH) "\n"
        ".globl qm_firmware_vars_end\n.hidden qm_firmware_vars_end\n"
        "qm_firmware_vars_end:\n"
        ".popsection\n");

extern "C" {
extern const uint8_t qm_firmware_code_begin[];
extern const uint8_t qm_firmware_code_end[];
extern const uint8_t qm_firmware_vars_begin[];
extern const uint8_t qm_firmware_vars_end[];
}

namespace vz {

std::optional<std::vector<uint8_t>> embeddedFirmware(std::string_view section) {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  if (section == "__code") {
    begin = qm_firmware_code_begin;
    end = qm_firmware_code_end;
  } else if (section == "__vars") {
    begin = qm_firmware_vars_begin;
    end = qm_firmware_vars_end;
  }
  if (begin == nullptr || end <= begin) return std::nullopt;
  return std::vector<uint8_t>(begin, end);
}

}  // namespace vz
