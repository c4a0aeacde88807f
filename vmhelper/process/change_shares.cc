/*
 * Turns the mounts and the skip list into folders to watch, and tests paths against the result.
 * changeWatch completes the skip prefixes before it looks at a mount, because isSkipped judges
 * each writable share by them. roots and shares grow together, so one index means the same mount
 * in both. changedFile needs none of this and reads one file's identity from the file system.
 */
#include "vmhelper/process/change_shares.h"

#include <sys/stat.h>

#include <algorithm>

#include "vmhelper/common/real_path.h"

namespace vz {
namespace {

// The closing "/" keeps "/a/b/" from matching the neighbour "/a/bc".
std::string withSlash(std::string path) {
  if (!path.ends_with('/')) path += '/';
  return path;
}

void addOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

ChangeWatch changeWatch(const std::vector<MountConfig>& mounts,
                        const std::vector<std::string>& skip) {
  ChangeWatch watch;
  for (const std::string& entry : skip) {
    // Events name resolved paths, but a share may be given through the link.
    addOnce(watch.skips, withSlash(entry));
    addOnce(watch.skips, withSlash(realPath(entry)));
  }
  for (const MountConfig& mount : mounts) {
    if (mount.readOnly) continue;
    std::string resolved = realPath(mount.path);
    if (isSkipped(resolved, watch.skips)) {
      ++watch.unwatched;
      continue;
    }
    watch.roots.push_back(resolved);
    watch.shares.push_back(ChangeShare{.tag = mount.tag, .prefix = withSlash(resolved)});
  }
  return watch;
}

bool isSkipped(std::string_view path, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    // path + "/" begins with prefix, without building it.
    if (path.size() + 1 < prefix.size()) continue;
    if (path.size() >= prefix.size()) {
      // For the prefix "/x/", "/x/y" matches here and "/x", one character shorter, in the branch
      // below.
      if (path.starts_with(prefix)) return true;
    } else if (prefix.starts_with(path) && prefix.back() == '/') {
      return true;  // path is the prefix without its closing "/"
    }
  }
  return false;
}

std::optional<ChangedFile> changedFile(const std::string& path) {
  struct stat st {};
  // Every lstat failure gives none, not only a missing file.
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return ChangedFile{
      .ino = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::int64_t>(st.st_size),
      .mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec),
      .mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
  };
}

}  // namespace vz
