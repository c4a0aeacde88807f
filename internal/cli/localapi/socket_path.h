// Where the local daemon serves its HTTP API for a home folder.
//
//   std::string socket = qm::localapi::socketPath("linux", home);
//   // "<home>/api.sock", or, when that is over 100 bytes,
//   // "$XDG_RUNTIME_DIR/qmd-<12 hex>/api.sock"
//
// The moved location's base is not judged here: the guarded dial
// (internal/ownersock) refuses it when others can write to it.
//
// Thread-safety: reads the environment, which no other thread may change
// meanwhile; otherwise free of shared state.
#ifndef INTERNAL_CLI_LOCALAPI_SOCKET_PATH_H_
#define INTERNAL_CLI_LOCALAPI_SOCKET_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::localapi {

// Longer socket paths are moved; one rule for every platform the daemon runs
// on, with a margin below the smallest address size (macOS: 103 bytes).
inline constexpr std::size_t maxUnixSocketPath = 100;

// The daemon API socket of home on goos ("linux", "darwin", "windows" ...).
// Not windows: <home>/api.sock; over maxUnixSocketPath bytes,
// <base>/qmd-<12 hex>/api.sock with base XDG_RUNTIME_DIR (when set and not
// empty) or else the user's cache folder; the long path when neither exists.
// Windows: the named pipe \\.\pipe\quarrymint-api-<8 hex>.
std::string socketPath(std::string_view goos, std::string_view home);

}  // namespace qm::localapi

#endif  // INTERNAL_CLI_LOCALAPI_SOCKET_PATH_H_
