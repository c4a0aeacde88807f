/*
 * Opens files below a shared folder by handing openat2 a path relative to a descriptor taken once
 * at construction. Calls that act on a name instead of a descriptor first go through locate, which
 * opens the parent folder by the same confined route and leaves the last name untouched. Failures
 * travel as -errno from open and as positive errno values from locate.
 */
#include "vmhelper/virtiofs/share_root.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vz {
namespace {

int openat2Confined(int dir, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2, unlike open, rejects a nonzero mode when nothing is to be created, so a plain
  // O_RDONLY open passes 0 whatever the caller gave.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  for (;;) {
    long fd = syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
}

}  // namespace

ShareRoot::ShareRoot(std::string root) : root_(std::move(root)) {
  // A failed open is not reported here; it leaves the descriptor invalid, and each later open
  // answers -ENOENT.
  rootFd_.Reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int ShareRoot::open(const std::string& rel, int flags, mode_t mode) const {
  if (!rootFd_.valid()) return -ENOENT;
  // An empty path would fail with ENOENT, so the share itself is opened as ".".
  return openat2Confined(rootFd_.get(), rel.empty() ? "." : rel.c_str(), flags, mode);
}

std::expected<ShareRoot::Located, int> ShareRoot::locate(const std::string& rel) const {
  Located at;
  if (rel.empty()) {
    at.name = root_;
    return at;
  }
  // "a/b/c" gives folder "a/b" and name "c"; a plain "c" gives the share itself as folder. The
  // last name is not opened, so it need not exist.
  auto slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  int fd = open(folder, O_PATH | O_DIRECTORY);
  if (fd < 0) return std::unexpected(-fd);
  at.folder.Reset(fd);
  at.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return at;
}

std::string joinRel(const std::string& rel, const std::string& name) {
  // A leading "/" would make the path absolute, which RESOLVE_BENEATH refuses.
  return rel.empty() ? name : rel + "/" + name;
}

}  // namespace vz
