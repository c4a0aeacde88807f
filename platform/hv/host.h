// The hypervisor backend that runs guest code on this host, if any: what the
// VM helper's own monitor runs on. The scripted backend replays exits and
// never runs guest code, so it is never the host's; without hardware
// virtualization of AArch64 guests the host's backend is the executing one,
// which runs guest code in a CPU emulator (executing.h).
//
//   if (hv::Hypervisor* hv = hv::HostHypervisor()) ... the own monitor can run ...
#ifndef PLATFORM_HV_HOST_H_
#define PLATFORM_HV_HOST_H_

#include <string>

#include "platform/hv/hypervisor.h"

namespace hv {

// The process's backend, made on first use and kept for the process's life;
// nullptr when this host has none.
Hypervisor* HostHypervisor();

// Why HostHypervisor() is nullptr, as a sentence for the helper's log.
std::string NoHostHypervisorReason();

}  // namespace hv

#endif  // PLATFORM_HV_HOST_H_
