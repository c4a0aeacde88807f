// The helper's share of host file descriptors. The soft limit is raised to
// the hard one at start, and the file-system devices together may hold only
// half of it open for the guest, so that the control socket, the forwarded
// connections, the network process's respawns and the requests in flight
// always find descriptors, whatever the guest keeps open.
//
//   rlim_t limit = vz::raiseDescriptorLimit();
//   auto perShare = vz::openFilesPerShare(limit, mounts.size());
#ifndef VMHELPER_PROCESS_DESCRIPTOR_LIMIT_H_
#define VMHELPER_PROCESS_DESCRIPTOR_LIMIT_H_

#include <sys/resource.h>

#include <cstddef>

namespace vz {

// Raises the soft descriptor limit as far as the hard one allows; the soft
// limit in force afterwards.
rlim_t raiseDescriptorLimit();

// The open files each of shares devices may hold under limit: half the limit
// shared between them, at least 16 and at most 65536 each.
std::size_t openFilesPerShare(rlim_t limit, std::size_t shares);

}  // namespace vz

#endif  // VMHELPER_PROCESS_DESCRIPTOR_LIMIT_H_
