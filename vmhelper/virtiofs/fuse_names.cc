// The file server's operations on names and attributes: LOOKUP is entry
// itself; here GETATTR, SETATTR, READLINK, SYMLINK, MKNOD, MKDIR, UNLINK,
// RMDIR, RENAME, RENAME2, LINK, ACCESS and STATFS.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace vz {
namespace {

// Attribute bits of SETATTR.
constexpr uint32_t fattrMode = 0x1, fattrUid = 0x2, fattrGid = 0x4, fattrSize = 0x8,
                   fattrAtime = 0x10, fattrMtime = 0x20, fattrFh = 0x40, fattrAtimeNow = 0x80,
                   fattrMtimeNow = 0x100, fattrLockOwner = 0x200, fattrCtime = 0x400,
                   fattrKillSuidgid = 0x800;
// None of these bits makes setattr change the file, so a request with no others is answered on a
// read-only share. 0x440 (handle and ctime) passes; 0x441 adds the mode bit and gets EROFS.
constexpr uint32_t setattrReadOnlyAllowed =
    fattrFh | fattrLockOwner | fattrCtime | fattrKillSuidgid;

constexpr uint32_t renameNoReplace = 1, renameExchange = 2;
constexpr uint32_t typeMask = 0170000;

// 16 bytes come before the attributes: a lifetime of 1 second in 64 bits, its nanoseconds, and
// padding. The guest may keep the attributes that long before asking again.
std::vector<uint8_t> attrReply(const struct stat& st) {
  std::vector<uint8_t> out = le64(1);  // attr_valid
  append(out, le32(0));
  append(out, le32(0));
  append(out, VirtioFS::attr(st));
  return out;
}

// A failed call on a node's own path: its remembered place is gone (ESTALE)
// unless the guest named the file by an open handle.
FuseError pathFailure(int err, bool byHandle = false) {
  if (err == ENOENT) return FuseError{byHandle ? ENOENT : ESTALE};
  return FuseError{hostErrno(err)};
}

}  // namespace

// Bit 0 says that the guest named an open handle. The handle's number is not read: the bit is only
// passed on to attributes, which works from the node.
FuseResult<std::vector<uint8_t>> VirtioFS::getattr(uint64_t node, Reader& r) {
  uint32_t flags = r.u32();
  auto st = attributes(node, (flags & 1) != 0);
  if (!st) return std::unexpected(st.error());
  return attrReply(*st);
}

// The reader moves forward only, so the fields are taken in wire order and the unused ones
// skipped. Changes are made one after another: mode, owner, size, times. The first failure ends
// the request, and what was changed before it stays changed.
FuseResult<std::vector<uint8_t>> VirtioFS::setattr(uint64_t node, Reader& r) {
  uint32_t valid = r.u32();
  r.skip(4);
  uint64_t fh = r.u64();
  uint64_t size = r.u64();
  r.skip(8);
  uint64_t atime = r.u64();
  uint64_t mtime = r.u64();
  r.skip(8);
  uint32_t atimensec = r.u32();
  uint32_t mtimensec = r.u32();
  r.skip(4);
  uint32_t mode = r.u32();
  r.skip(4);
  uint32_t uid = r.u32();
  uint32_t gid = r.u32();
  const bool byHandle = (valid & fattrFh) != 0;

  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  // The node is resolved first, so a node that has no path answers that error even on a read-only
  // share.
  if (readOnly_ && (valid & ~setattrReadOnlyAllowed) != 0) return fuseFail(EROFS);
  // The host keeps signed times and sizes: larger values cannot be set.
  if (((valid & fattrAtime) && !(valid & fattrAtimeNow) && atime > INT64_MAX) ||
      ((valid & fattrMtime) && !(valid & fattrMtimeNow) && mtime > INT64_MAX) ||
      ((valid & fattrSize) && size > INT64_MAX)) {
    // Only values that would be used count: a huge atime passes when the "now" bit is set, as it
    // is never read then. The refusal comes before the first change, so the file is left as it
    // was.
    return fuseFail(EINVAL);
  }

  // Finds the file's folder again for each change and hands the call a folder descriptor and the
  // last name. The call must return 0, or set errno and return something else; errno is read at
  // once, before another call can overwrite it.
  auto onPath = [&](const std::function<int(int dir, const char* name)>& call) -> FuseResult<> {
    auto at = share_.locate(*p);
    if (!at) return std::unexpected(pathFailure(at.error(), byHandle));
    if (call(at->dir(), at->name.c_str()) != 0)
      return std::unexpected(pathFailure(errno, byHandle));
    return {};
  };

  if (valid & fattrMode) {
    auto done = onPath([&](int dir, const char* name) {
      // The flag keeps the change on the entry itself: a symbolic link under this name does not
      // lead to its target.
      return fchmodat(dir, name, mode & guestModeBits, AT_SYMLINK_NOFOLLOW);
    });
    if (!done) return std::unexpected(done.error());
  }
  if (valid & (fattrUid | fattrGid)) {
    // The current ids fill in whichever one the guest left out. When nothing would change, no host
    // call is made, so a file of 1000:1000 asked for group 1000 succeeds even where the server may
    // not change owners.
    auto st = attributes(node, byHandle);
    if (!st) return std::unexpected(st.error());
    uid_t wantUid = (valid & fattrUid) ? uid : st->st_uid;
    gid_t wantGid = (valid & fattrGid) ? gid : st->st_gid;
    if (wantUid != st->st_uid || wantGid != st->st_gid) {
      auto done = onPath([&](int dir, const char* name) {
        return fchownat(dir, name, wantUid, wantGid, AT_SYMLINK_NOFOLLOW);
      });
      if (!done) return std::unexpected(done.error());
    }
  }
  if (valid & fattrSize) {
    // Set inside the callback, so it tells a handle that could not be used from a truncate that
    // failed. The first falls back to the path; the second is reported and not tried again.
    bool viaHandle = false;
    if (byHandle) {
      auto done = withOpenFile(fh, [&](int fd) -> int64_t {
        viaHandle = true;
        return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -errno;
      });
      if (viaHandle && !done) return std::unexpected(done.error());
    }
    if (!viaHandle) {
      auto done = truncatePath(*p, size, byHandle);
      if (!done) return std::unexpected(done.error());
    }
  }
  if (valid & (fattrAtime | fattrMtime | fattrAtimeNow | fattrMtimeNow)) {
    // Both times start as "leave alone", so setting one does not disturb the other. Where a "now"
    // bit and a given time are both set, "now" wins. This step follows the truncate, which itself
    // moves the file's mtime.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (valid & fattrAtimeNow) {
      times[0].tv_nsec = UTIME_NOW;
    } else if (valid & fattrAtime) {
      times[0] = {static_cast<time_t>(atime), static_cast<long>(atimensec)};
    }
    if (valid & fattrMtimeNow) {
      times[1].tv_nsec = UTIME_NOW;
    } else if (valid & fattrMtime) {
      times[1] = {static_cast<time_t>(mtime), static_cast<long>(mtimensec)};
    }
    auto done = onPath([&](int dir, const char* name) {
      return utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);
    });
    if (!done) return std::unexpected(done.error());
  }
  // Read again after the changes, so the reply shows what the host really stored.
  auto st = attributes(node, byHandle);
  if (!st) return std::unexpected(st.error());
  return attrReply(*st);
}

// Only a regular file is ever opened for the truncate: opening a FIFO for
// writing waits for a reader, and a device may act on being opened. The rest
// answer as truncate(2) does. The file is reopened from its path descriptor,
// so a name swapped meanwhile cannot put something else under the open.
FuseResult<> VirtioFS::truncatePath(const std::string& rel, uint64_t size, bool byHandle) {
  // An O_PATH descriptor is enough for fstat but cannot be truncated, hence the second open below.
  int fd = share_.open(rel, O_PATH);
  if (fd < 0) return std::unexpected(pathFailure(-fd, byHandle));
  base::UniqueFd found(fd);
  struct stat st {};
  if (fstat(found.get(), &st) != 0) return fuseFail(hostErrno(errno));
  if (S_ISDIR(st.st_mode)) return fuseFail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fuseFail(EINVAL);
  // The link in /proc leads to the very file that found holds, whatever its name is now. found
  // must therefore stay open until this open is done.
  std::string reopen = "/proc/self/fd/" + std::to_string(found.get());
  base::UniqueFd file(::open(reopen.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return fuseFail(hostErrno(errno));
  if (ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
    return std::unexpected(pathFailure(errno, byHandle));
  }
  return {};
}

FuseResult<std::vector<uint8_t>> VirtioFS::readlink(uint64_t node) {
  auto at = parentAndName(node, EINVAL);
  if (!at) return std::unexpected(at.error());
  if (auto ok = checkName(at->name); !ok) return std::unexpected(ok.error());
  auto d = openDirectory(at->parent);
  if (!d) return std::unexpected(d.error());
  std::vector<uint8_t> target(1024);
  ssize_t n =
      readlinkat(d->get(), at->name.c_str(), reinterpret_cast<char*>(target.data()), target.size());
  if (n < 0) return std::unexpected(pathFailure(errno));
  // readlinkat writes no closing NUL, and the reply has none either: the target "a/b" gives n = 3
  // and three bytes.
  target.resize(static_cast<size_t>(n));
  return target;
}

// The new link's name comes first in the request and its target second. Only the name goes through
// checkName; a target may well hold slashes. The reply is a full entry, as for LOOKUP.
FuseResult<std::vector<uint8_t>> VirtioFS::symlink(uint64_t node, Reader& r) {
  auto name = r.name();
  auto target = r.name();
  if (!name || !target) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  if (auto ok = checkName(*name); !ok) return std::unexpected(ok.error());
  auto d = openDirectory(node);
  if (!d) return std::unexpected(d.error());
  // Stored as sent: the server never follows a link, wherever it points.
  if (symlinkat(target->c_str(), d->get(), name->c_str()) != 0) return fuseFail(hostErrno(errno));
  return entry(node, *name);
}

FuseResult<std::vector<uint8_t>> VirtioFS::mknod(uint64_t node, Reader& r) {
  uint32_t mode = r.u32();
  // These 12 bytes are the device number, the guest's umask and padding. No device is ever made
  // here, so the number is not needed.
  r.skip(12);
  auto name = r.name();
  if (!name) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  // 0100644 & 0170000 is 0100000, a regular file. A plain 0644 gives 0, which mknod(2) also takes
  // as a regular file. Device types fall through to EPERM.
  uint32_t type = mode & typeMask;
  if (type == S_IFREG || type == 0 || type == S_IFIFO) {
    if (auto ok = checkName(*name); !ok) return std::unexpected(ok.error());
    auto d = openDirectory(node);
    if (!d) return std::unexpected(d.error());
    if (type == S_IFIFO) {
      if (mkfifoat(d->get(), name->c_str(), mode & guestModeBits) != 0)
        return fuseFail(hostErrno(errno));
    } else {
      // O_EXCL makes a name that is taken fail with EEXIST, even when it is a dangling link, as
      // mknod(2) does. The descriptor is closed at once: the guest gets an entry and no handle.
      int fd = openat(d->get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode & guestModeBits);
      if (fd < 0) return fuseFail(hostErrno(errno));
      ::close(fd);
    }
  } else if (type == S_IFSOCK) {
    if (auto made = makeSocket(node, *name, mode); !made) return std::unexpected(made.error());
  } else {
    return fuseFail(EPERM);
  }
  return entry(node, *name);
}

// A socket file is made by binding a socket in a private folder and moving
// its name into place without replacing anything: binding in the share
// itself would follow a symbolic link planted under the name.
FuseResult<> VirtioFS::makeSocket(uint64_t parent, const std::string& name, uint32_t mode) {
  std::string folder;
  {
    // The first socket makes the folder and later ones reuse it. The lock keeps two workers from
    // making one each, and the path is copied out so that the host calls below run without it.
    std::lock_guard guard(lock_);
    if (!socketDir_) {
      char tmpl[] = "/tmp/qmvzfs.XXXXXX";
      if (mkdtemp(tmpl) == nullptr) return fuseFail(hostErrno(errno));
      socketDir_ = tmpl;
    }
    folder = *socketDir_;
  }
  base::UniqueFd f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!f.valid()) return fuseFail(hostErrno(errno));
  // UINT64_MAX stands for "nothing drawn yet", so a draw of that very value is thrown away and
  // repeated.
  uint64_t random = UINT64_MAX;
  while (random == UINT64_MAX) {
    if (getrandom(&random, sizeof random, 0) != sizeof random) return fuseFail(hostErrno(errno));
  }
  std::string temp = "s" + std::to_string(random);
  base::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return fuseFail(hostErrno(errno));
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string full = folder + "/" + temp;
  // The folder is 18 bytes, the slash 1 and the name at most 21, so 40 in all against the 108 of
  // sun_path. The check uses >= because the copy below takes the closing NUL too.
  if (full.size() >= sizeof address.sun_path) return fuseFail(ENAMETOOLONG);
  std::memcpy(address.sun_path, full.c_str(), full.size() + 1);
  if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fuseFail(hostErrno(errno));
  }
  (void)fchmodat(f.get(), temp.c_str(), mode & guestModeBits, 0);
  // Run on the spot, so that each failure after the bind ends in one result and the temporary name
  // is removed in one place.
  auto moved = [&]() -> FuseResult<> {
    if (auto ok = checkName(name); !ok) return ok;
    auto d = openDirectory(parent);
    if (!d) return std::unexpected(d.error());
    // A name already taken fails with EEXIST. The file outlives sock, which is closed on return: a
    // socket file stays until its name is removed.
    if (renameat2(f.get(), temp.c_str(), d->get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      return fuseFail(hostErrno(errno));
    }
    return {};
  }();
  if (!moved) unlinkat(f.get(), temp.c_str(), 0);
  return moved;
}

FuseResult<std::vector<uint8_t>> VirtioFS::mkdir(uint64_t node, Reader& r) {
  uint32_t mode = r.u32();
  // The guest's umask is skipped and not applied, so the mode counts as sent.
  r.skip(4);
  auto name = r.name();
  if (!name) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  if (auto ok = checkName(*name); !ok) return std::unexpected(ok.error());
  auto d = openDirectory(node);
  if (!d) return std::unexpected(d.error());
  if (mkdirat(d->get(), name->c_str(), mode & guestModeBits) != 0)
    return fuseFail(hostErrno(errno));
  return entry(node, *name);
}

// flags goes straight to unlinkat: 0 removes a name that is not a folder, AT_REMOVEDIR an empty
// folder. That lets one body answer both UNLINK and RMDIR. The node table is not touched.
FuseResult<std::vector<uint8_t>> VirtioFS::remove(uint64_t node, Reader& r, int flags) {
  auto name = r.name();
  if (!name) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  if (auto ok = checkName(*name); !ok) return std::unexpected(ok.error());
  auto d = openDirectory(node);
  if (!d) return std::unexpected(d.error());
  if (unlinkat(d->get(), name->c_str(), flags) != 0) return fuseFail(hostErrno(errno));
  return std::vector<uint8_t>{};
}

FuseResult<std::vector<uint8_t>> VirtioFS::rename(uint64_t node, Reader& r, bool withFlags) {
  uint64_t newdir = r.u64();
  uint32_t flags = 0;
  // RENAME2 has flags and padding between the new folder and the names, and RENAME does not. With
  // the wrong withFlags the names would be read from the wrong place.
  if (withFlags) {
    flags = r.u32();
    r.skip(4);
  }
  auto oldName = r.name();
  auto newName = r.name();
  if (!oldName || !newName) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  auto done = renameEntry(node, *oldName, newdir, *newName, flags);
  if (!done) return std::unexpected(done.error());
  return std::vector<uint8_t>{};
}

FuseResult<> VirtioFS::renameEntry(uint64_t parent, const std::string& oldName, uint64_t newdir,
                                   const std::string& newName, uint32_t flags) {
  if (auto ok = checkName(oldName); !ok) return ok;
  if (auto ok = checkName(newName); !ok) return ok;
  // Only bits 1 and 2 are known, so 4 and above are refused. 3 sets both and goes on to the host,
  // where renameat2 answers EINVAL.
  if (flags >= 4) return fuseFail(EINVAL);
  unsigned hostFlags = 0;
  if (flags & renameNoReplace) hostFlags |= RENAME_NOREPLACE;
  if (flags & renameExchange) hostFlags |= RENAME_EXCHANGE;
  auto d = openDirectory(parent);
  if (!d) return std::unexpected(d.error());
  auto d2 = openDirectory(newdir);
  if (!d2) return std::unexpected(d2.error());
  if (renameat2(d->get(), oldName.c_str(), d2->get(), newName.c_str(), hostFlags) != 0) {
    return fuseFail(hostErrno(errno));
  }
  // The name has moved, so the node must learn its new place, or later calls on it would look
  // under the old name and answer ESTALE. The file is found by device and inode at its new name.
  // If this stat fails the rename still counts as done, and only the update is left out.
  struct stat st {};
  if (fstatat(d2->get(), newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    FileKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    std::lock_guard guard(lock_);
    auto known = byKey_.find(key);
    // A file the guest has not looked up has no node and needs no update. The root node is left
    // alone.
    if (known != byKey_.end() && known->second != rootNode) {
      auto it = nodes_.find(known->second);
      if (it != nodes_.end()) {
        it->second.parent = newdir;
        it->second.name = newName;
      }
    }
  }
  return {};
}

// node is the folder that receives the new name; the file to link comes in the body. It is reached
// through its remembered parent and name, so a host ENOENT is reported as ESTALE.
FuseResult<std::vector<uint8_t>> VirtioFS::link(uint64_t node, Reader& r) {
  uint64_t oldNode = r.u64();
  auto newName = r.name();
  if (!newName) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  if (auto ok = checkName(*newName); !ok) return std::unexpected(ok.error());
  auto old = parentAndName(oldNode, EPERM);
  if (!old) return std::unexpected(old.error());
  auto d = openDirectory(old->parent);
  if (!d) return std::unexpected(d.error());
  auto d2 = openDirectory(node);
  if (!d2) return std::unexpected(d2.error());
  // Flags 0: a symbolic link is linked itself, never its target.
  if (linkat(d->get(), old->name.c_str(), d2->get(), newName->c_str(), 0) != 0) {
    return std::unexpected(pathFailure(errno));
  }
  return entry(node, *newName);
}

FuseResult<std::vector<uint8_t>> VirtioFS::access(uint64_t node, Reader& r) {
  uint32_t mask = r.u32();
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  auto at = share_.locate(*p);
  if (!at) return std::unexpected(pathFailure(at.error()));
  // The low three bits ask for read (4), write (2) and execute (1); 0 asks only whether the file
  // exists. The host judges by the server process's own user, as the guest's user is not passed
  // on.
  if (faccessat(at->dir(), at->name.c_str(), static_cast<int>(mask & 7), AT_SYMLINK_NOFOLLOW) !=
      0) {
    return std::unexpected(pathFailure(errno));
  }
  return std::vector<uint8_t>{};
}

FuseResult<std::vector<uint8_t>> VirtioFS::statfs(uint64_t node) {
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  // A path descriptor: opening a FIFO for reading would wait for a writer.
  int fd = share_.open(*p, O_PATH);
  if (fd < 0) return std::unexpected(pathFailure(-fd));
  base::UniqueFd file(fd);
  struct statfs fs {};
  if (fstatfs(file.get(), &fs) != 0) return fuseFail(hostErrno(errno));
  std::vector<uint8_t> out = le64(fs.f_blocks);
  append(out, le64(fs.f_bfree));
  append(out, le64(fs.f_bavail));
  append(out, le64(fs.f_files));
  append(out, le64(fs.f_ffree));
  append(out, le32(static_cast<uint32_t>(fs.f_bsize)));
  append(out, le32(255));  // namelen
  append(out, le32(static_cast<uint32_t>(fs.f_bsize)));
  append(out, le32(0));
  // Five 64-bit and four 32-bit fields make 40 + 16 = 56 bytes; the reply's other 24 are spare and
  // stay zero.
  out.resize(80, 0);
  return out;
}

}  // namespace vz
