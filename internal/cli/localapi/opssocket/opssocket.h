// Where the daemon serves file operations: its own socket "local-ops" in the
// home folder, and below it one mount per workstation.
//
//   std::string socket = qm::opssocket::SocketPath(home);   // "<home>/local-ops.sock"
//   std::string mount = qm::opssocket::FilesMount("ns1", "w1");
//   // "/local/v1/files/ns1/w1", followed by "/fs/...", "/uploads/", "/info"
//
// Thread-safety: pure functions.
#ifndef INTERNAL_CLI_LOCALAPI_OPSSOCKET_OPSSOCKET_H_
#define INTERNAL_CLI_LOCALAPI_OPSSOCKET_OPSSOCKET_H_

#include <string>
#include <string_view>

namespace qm::opssocket {

// The file-operations socket for home, moved to a private folder when the
// path would be too long for a unix socket.
std::string SocketPath(std::string_view home);

// The prefix of every file operation on one workstation.
std::string FilesMount(std::string_view ns, std::string_view workstation);

}  // namespace qm::opssocket

#endif  // INTERNAL_CLI_LOCALAPI_OPSSOCKET_OPSSOCKET_H_
