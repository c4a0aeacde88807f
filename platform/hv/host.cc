#include "platform/hv/host.h"

namespace hv {

// No backend here executes AArch64 guest code yet.
Hypervisor* HostHypervisor() { return nullptr; }

}  // namespace hv
