#include "platform/hv/host.h"

#include "platform/hv/executing.h"

namespace hv {

// No backend here reaches hardware virtualization of AArch64 guests, so the
// backend that runs guest code on this host is the emulator.
Hypervisor* HostHypervisor() {
  static Hypervisor* const host = new ExecutingHypervisor();
  return host;
}

}  // namespace hv
