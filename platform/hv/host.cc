#include "platform/hv/host.h"

#include "platform/hv/emulator_internals.h"
#include "platform/hv/executing.h"

namespace hv {

// No backend here reaches hardware virtualization of AArch64 guests, so the
// backend that runs guest code on this host is the emulator, when its
// library is the one it is built for.
Hypervisor* HostHypervisor() {
  static Hypervisor* const host = EmulatorInternals::get() ? new ExecutingHypervisor() : nullptr;
  return host;
}

std::string NoHostHypervisorReason() {
  if (auto internals = EmulatorInternals::get(); !internals) return internals.error();
  return "this host has no hypervisor that runs guest code";
}

}  // namespace hv
