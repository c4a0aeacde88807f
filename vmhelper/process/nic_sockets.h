// The NIC wires between the guest and the network helper process: one unix
// datagram socket pair per NIC, one frame per datagram.
//
//   std::vector<base::UniqueFd> networkEnds;
//   auto nicEnds = vz::nicSockets(macs.size(), networkEnds);
//   if (!nicEnds) vz::die(nicEnds.error().Text());
//
// The machine's ends come back in NIC order; the network process's ends go to
// networkEnds, numbered at or above the floor so that they stay clear of the
// descriptors a child is given by number. Both ends are close-on-exec.
#ifndef VMHELPER_PROCESS_NIC_SOCKETS_H_
#define VMHELPER_PROCESS_NIC_SOCKETS_H_

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vz {

inline constexpr int kNetworkFDFloor = 16;

base::Expected<std::vector<base::UniqueFd>> nicSockets(std::size_t count,
                                                       std::vector<base::UniqueFd>& networkEnds,
                                                       int floor = kNetworkFDFloor);

}  // namespace vz

#endif  // VMHELPER_PROCESS_NIC_SOCKETS_H_
