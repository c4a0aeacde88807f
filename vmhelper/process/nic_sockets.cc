/*
 * Builds one connected datagram pair per NIC, sizes the buffers of both ends and hands the ends
 * out through the return value and networkEnds, both in NIC order. On a failure the machine's ends
 * made so far go with their vector, while those already in networkEnds stay with the caller.
 */
#include "vmhelper/process/nic_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vz {
namespace {

void setBuffers(int fd, int send, int receive) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
}

}  // namespace

base::Expected<std::vector<base::UniqueFd>> nicSockets(std::size_t count,
                                                       std::vector<base::UniqueFd>& networkEnds,
                                                       int floor) {
  std::vector<base::UniqueFd> machineEnds;
  for (std::size_t i = 0; i < count; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return base::Fail(std::string("socketpair: ") + std::strerror(errno));
    }
    base::UniqueFd machineEnd(pair[0]), networkEnd(pair[1]);
    for (int fd : pair) setBuffers(fd, 1048576, 8388608);
    // fcntl picks the lowest free number at or above floor: with floor 16 and 16 taken, 17. The
    // low-numbered original goes out of scope with networkEnd after each pass.
    base::UniqueFd high(fcntl(networkEnd.get(), F_DUPFD_CLOEXEC, floor));
    if (!high.valid()) {
      return base::Fail(std::string("fcntl F_DUPFD_CLOEXEC: ") + std::strerror(errno));
    }
    networkEnds.push_back(std::move(high));
    machineEnds.push_back(std::move(machineEnd));
  }
  return machineEnds;
}

}  // namespace vz
