/*
 * Builds the two halves of a file-operation address: ownersock::SocketPath() chooses the socket,
 * FilesMount() the route prefix served on it.
 */
#include "internal/cli/localapi/opssocket/opssocket.h"

#include "internal/ownersock/socket_path.h"

namespace qm::opssocket {

std::string SocketPath(std::string_view home) { return ownersock::SocketPath(home, "local-ops"); }

std::string FilesMount(std::string_view ns, std::string_view workstation) {
  return "/local/v1/files/" + std::string(ns) + "/" + std::string(workstation);
}

}  // namespace qm::opssocket
