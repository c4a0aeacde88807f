/*
 * Resolves paths with realpath, which allocates the result; the unique_ptr frees it after the
 * copy.
 */
#include "vmhelper/common/real_path.h"

#include <stdlib.h>

#include <memory>

namespace vz {

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return path;
  return resolved.get();
}

}  // namespace vz
