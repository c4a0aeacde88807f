// The own monitor's three error types and the check of hypervisor returns.
// The description of each is the text the helper logs or passes on:
//
//   HVError{"hv_vm_map RAM", code}.description()  // "hv_vm_map RAM: 0xfae94001"
//   SysError("open edk2-vars")                     // "open edk2-vars: Permission denied"
//   VMMError{"the GIC does not fit"}
//
//   auto id = hvCheck("hv_vcpu_create", hv.vcpuCreate());  // MonitorResult<CreatedVcpu>
//   if (!id) return std::unexpected(id.error());
//
// Construction and start of the monitor return MonitorResult; nothing here
// throws.
#ifndef VMHELPER_MONITOR_VMM_ERROR_H_
#define VMHELPER_MONITOR_VMM_ERROR_H_

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/hv/hypervisor.h"

namespace vz {

struct HVError {
  std::string call;
  int32_t code = 0;
  // The call, ": 0x" and the code as eight lowercase hexadecimal digits.
  std::string description() const;
};

struct SysError {
  // The text, ": " and the host's message for the current errno.
  explicit SysError(const std::string& text);
  SysError(const std::string& text, int errnum);
  std::string description;
};

struct VMMError {
  std::string description;
};

using MonitorError = std::variant<HVError, SysError, VMMError>;
std::string describe(const MonitorError& error);

template <class T = void>
using MonitorResult = std::expected<T, MonitorError>;

// The result of a hypervisor call, with a failure turned into HVError named
// call.
template <class T>
std::expected<T, HVError> hvCheck(const std::string& call, hv::Result<T> result) {
  if (!result) return std::unexpected(HVError{call, result.error()});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vz

#endif  // VMHELPER_MONITOR_VMM_ERROR_H_
