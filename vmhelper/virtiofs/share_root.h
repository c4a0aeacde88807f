// Host calls confined to a shared folder. Paths below the share are names
// joined by "/" (each one a checked name, so none is "." or ".."); no
// symbolic link in any of them is ever followed, and a component that is one
// fails the call with ELOOP. Opens go through openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH relative to the share's own
// descriptor; calls on a name go to its folder, opened that way, with
// AT_SYMLINK_NOFOLLOW.
//
//   ShareRoot share(realPath(folder));
//   base::UniqueFd fd(share.open("a/b", O_RDONLY | O_CLOEXEC));  // -errno on failure
//   auto at = share.locate("a/b");        // {folder "a", name "b"}
//   fstatat(at->dir(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
//
// The share's own path is used as given: it must hold no symbolic link
// (realPath resolved them). Thread-safety: const methods, any thread.
#ifndef VMHELPER_VIRTIOFS_SHARE_ROOT_H_
#define VMHELPER_VIRTIOFS_SHARE_ROOT_H_

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace vz {

class ShareRoot {
 public:
  explicit ShareRoot(std::string root);
  ShareRoot(const ShareRoot&) = delete;
  ShareRoot& operator=(const ShareRoot&) = delete;

  const std::string& path() const { return root_; }

  // Opens rel (empty: the share itself) with flags and mode; the descriptor
  // or -errno. O_CLOEXEC is always added.
  int open(const std::string& rel, int flags, mode_t mode = 0) const;

  // Where a name's *at call goes: its folder and its last name; for the
  // share itself, the current folder and the share's path.
  struct Located {
    base::UniqueFd folder;
    std::string name;
    int dir() const { return folder.valid() ? folder.get() : AT_FDCWD; }
  };
  std::expected<Located, int> locate(const std::string& rel) const;

 private:
  const std::string root_;
  base::UniqueFd rootFd_;
};

// rel followed by name, as a path below the share.
std::string joinRel(const std::string& rel, const std::string& name);

}  // namespace vz

#endif  // VMHELPER_VIRTIOFS_SHARE_ROOT_H_
