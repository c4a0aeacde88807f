// Lexical path handling for the folder judgements: the same cleaning and
// parent rules the daemon and the companion tool apply to socket paths, so
// that all programs sharing a home folder name the same folders.
//
//   cleanPath("/run//user/./1000/")   // "/run/user/1000"
//   cleanPath("/../a/b/../c")         // "/a/c"
//   parentDir("/run/user/1000")       // "/run/user"
//   baseName("/run/user/1000/")       // "1000"
//
// Nothing here looks at the disk: links are not followed, ".." is taken
// lexically.
//
// Thread-safety: pure functions.
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_CLEAN_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_CLEAN_H_

#include <string>
#include <string_view>
#include <vector>

namespace qm::privatedir {

// The shortest path naming the same file lexically: repeated slashes folded,
// "." removed, "name/.." removed, ".." at the root dropped, no trailing
// slash. "" becomes ".".
std::string cleanPath(std::string_view path);

// Everything but the last element, cleaned: "/a/b" -> "/a", "a" -> ".",
// "/" -> "/".
std::string parentDir(std::string_view path);

// The last element, trailing slashes ignored: "/a/b/" -> "b", "/" -> "/",
// "" -> ".".
std::string baseName(std::string_view path);

// path split at every "/", empty pieces kept: "/a//b" -> {"", "a", "", "b"}.
std::vector<std::string> splitPath(std::string_view path);

}  // namespace qm::privatedir

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_CLEAN_H_
