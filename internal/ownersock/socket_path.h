// Per-home socket paths: <home>/<name>.sock, moved into a private folder when
// that is too long for a unix socket address.
//
//   std::string ops = qm::ownersock::SocketPath(home, "local-ops");
//   // "/home/ann/.quarrymint/local-ops.sock", or for a long home
//   // "/run/user/1000/qmd-3f2a9c01b7de/local-ops.sock"
//
// The moved folder's name depends only on the home folder, so every program
// sharing a home computes the same one; the daemon creates it, we only
// connect (see DialContext in dial.h, which judges it first).
//
// Thread-safety: reads the environment (through the relocation base), which
// no other thread may change meanwhile; otherwise free of shared state.
#ifndef INTERNAL_OWNERSOCK_SOCKET_PATH_H_
#define INTERNAL_OWNERSOCK_SOCKET_PATH_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::ownersock {

// Longer socket paths are moved. Linux allows 107 bytes and macOS 103; the
// margin keeps one rule for every platform the product runs on.
inline constexpr std::size_t maxUnixSocketPath = 100;

// "qmd-" and 12 lower-case hex digits: the start of SHA-256 over "daemon",
// a zero byte and home exactly as given (not cleaned).
std::string movedDirName(std::string_view home);

// <home>/<name>.sock, or <base>/<movedDirName(home)>/<name>.sock with the
// base from relocationBase when the former is over maxUnixSocketPath bytes;
// the long path when relocationBase fails.
std::string movedSocketPath(std::string_view home, std::string_view name,
                            const std::function<base::Expected<std::string>()>& relocationBase);

// movedSocketPath with privatedir::RelocationBase.
std::string SocketPath(std::string_view home, std::string_view name);

// The socket's folder when it is a moved one (its last element is "qmd-" and
// 12 characters of 0-9a-f); nullopt otherwise.
std::optional<std::string> relocatedDir(std::string_view addr);

}  // namespace qm::ownersock

#endif  // INTERNAL_OWNERSOCK_SOCKET_PATH_H_
