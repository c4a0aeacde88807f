// A path resolved the way the file system sees it, for comparing paths that
// may reach the same place through symbolic links, "." or "..".
//
//   vz::realPath("/srv/link/../share");  // "/data/share", or the text as given
#ifndef VMHELPER_COMMON_REAL_PATH_H_
#define VMHELPER_COMMON_REAL_PATH_H_

#include <string>

namespace vz {

// The absolute path without symbolic links, "." or ".."; the path unchanged
// when it cannot be resolved (it does not exist, a folder on the way may not
// be searched, ...).
std::string realPath(const std::string& path);

}  // namespace vz

#endif  // VMHELPER_COMMON_REAL_PATH_H_
