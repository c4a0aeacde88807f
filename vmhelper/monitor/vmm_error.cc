/*
 * Builds the texts of the error types and turns whichever one the variant holds into a single
 * string.
 */
#include "vmhelper/monitor/vmm_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace vz {

std::string HVError::description() const {
  return fmt::format("{}: 0x{:08x}", call, static_cast<uint32_t>(code));
}

// errno is read here, before the other constructor builds strings that could change it.
SysError::SysError(const std::string& text) : SysError(text, errno) {}

SysError::SysError(const std::string& text, int errnum)
    : description(text + ": " + std::strerror(errnum)) {}

std::string describe(const MonitorError& error) {
  struct Visitor {
    std::string operator()(const HVError& e) const { return e.description(); }
    std::string operator()(const SysError& e) const { return e.description; }
    std::string operator()(const VMMError& e) const { return e.description; }
  };
  return std::visit(Visitor{}, error);
}

}  // namespace vz
