// Where the local runtime serves its Docker socket for a home folder.
//
//   std::string sock = dockersock::HostSocketPath(home, "linux");
//   // "<home>/docker.sock", or, when that is over 100 bytes,
//   // "<relocation base>/qm-<12 hex>/docker.sock"
//
// Thread-safety: reads the environment (the relocation base), which no
// other thread may change meanwhile; otherwise free of shared state.
#ifndef INTERNAL_DOCKERSOCK_DOCKERSOCK_H_
#define INTERNAL_DOCKERSOCK_DOCKERSOCK_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::dockersock {

// Longer socket paths are moved, as the daemon's own socket is.
inline constexpr std::size_t MaxUnixSocketPath = 100;

// <home>/docker.sock; when that is longer than MaxUnixSocketPath and a
// relocation base qualifies, RelocatedSocketPath under it; else the long
// path all the same.
std::string HostSocketPath(std::string_view home, std::string_view goos);

// <base>/<relocatedTag(home)>/docker.sock.
std::string RelocatedSocketPath(std::string_view home, std::string_view base);

// "qm-" and the first 6 bytes of SHA-256 over the bare home path, in
// lower-case hex.
std::string relocatedTag(std::string_view home);

}  // namespace qm::dockersock

#endif  // INTERNAL_DOCKERSOCK_DOCKERSOCK_H_
