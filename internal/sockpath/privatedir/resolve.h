// Walking a path the way the kernel would, one element at a time, to learn
// which real folders a socket path passes through.
//
// A folder judgement has to look at every folder that a connect would pass,
// not at the path as written: a link in the middle may lead through a folder
// that others can write to. resolve() follows links itself (at most maxLinks)
// and records each real folder once:
//
//   base::Expected<resolution> r = resolve("/run/user/1000/qmd-0123456789ab");
//   if (!r) return r.error();           // a loop, a file in the way, EACCES
//   for (const std::string& dir : r->passed) Judge(r->info.at(dir));
//   if (!r->exists) ...                 // r->anchor is the deepest real folder
//
// ".." is taken lexically against the real folder reached so far, as the
// kernel does after a link.
//
// Thread-safety: free of shared state.
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_RESOLVE_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_RESOLVE_H_

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::privatedir {

// What lstat tells of a file: its type and permission bits, its owner.
using FileFacts = struct stat;

// The outcome of walking a path.
struct resolution {
  // The real folders visited from "/" downwards, in first-visit order, each
  // once; links never appear here, only the folders they lead to.
  std::vector<std::string> passed;
  // The file facts of each passed folder, keyed by its path.
  std::map<std::string, FileFacts> info;
  // The deepest real folder reached.
  std::string anchor;
  // Whether the whole path exists (anchor is then the path itself, resolved).
  bool exists = false;
};

// The most symbolic links followed in one walk; the next one fails.
inline constexpr int maxLinks = 40;

// Walks path from "/" (a relative path is taken from "/" too). A missing
// element ends the walk without error (exists false); other failures: a
// lookup error, "<path>: too many levels of symbolic links", or
// "<folder>/<name> is not a directory" for anything else in the way.
base::Expected<resolution> resolve(std::string_view path);

// lstat(path), failing with "lstat <path>: <system message>" and its errno.
base::Expected<FileFacts> lookUp(const std::string& path);

}  // namespace qm::privatedir

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_RESOLVE_H_
