// The file server's operations on open files and folders: OPEN, CREATE,
// WRITE, FLUSH, FSYNC, OPENDIR, READDIR and READDIRPLUS. READ is answered by
// the request loop, which reads straight into the guest's buffers; RELEASE
// and RELEASEDIR are the release of a handle.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vmhelper/common/utf8_text.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace vz {
namespace {

constexpr uint32_t linuxTrunc = 0x200;

std::vector<uint8_t> openReply(uint64_t fh) {
  std::vector<uint8_t> out = le64(fh);
  append(out, le32(0));  // open_flags: no direct I/O, no kept cache
  append(out, le32(0));
  return out;
}

FuseError openFailure(int err) { return FuseError{err == ENOENT ? ESTALE : hostErrno(err)}; }

// Added to every open for the guest: a FIFO without a peer fails or opens at
// once instead of holding a worker, and no terminal becomes ours. Regular
// files read and write as they would without.
constexpr int neverWaits = O_NONBLOCK | O_NOCTTY;

}  // namespace

FuseResult<std::vector<uint8_t>> VirtioFS::open(uint64_t node, Reader& r) {
  uint32_t flags = r.u32();
  if (readOnly_ && ((flags & O_ACCMODE) != O_RDONLY || (flags & linuxTrunc))) {
    return fuseFail(EROFS);
  }
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  if (auto room = takeOpenFile(); !room) return std::unexpected(room.error());
  int fd = share_.open(*p, openFlags(flags) | neverWaits);
  if (fd < 0) {
    giveBackOpenFile();
    return std::unexpected(openFailure(-fd));
  }
  return openReply(addHandle(base::UniqueFd(fd)));
}

FuseResult<std::vector<uint8_t>> VirtioFS::create(uint64_t node, Reader& r) {
  uint32_t flags = r.u32();
  uint32_t mode = r.u32();
  r.skip(8);
  auto name = r.name();
  if (!name) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  if (auto ok = checkName(*name); !ok) return std::unexpected(ok.error());
  if (auto room = takeOpenFile(); !room) return std::unexpected(room.error());
  int fd = share_.open(joinRel(*p, *name), openFlags(flags) | O_CREAT | neverWaits,
                       mode & guestModeBits);
  if (fd < 0) {
    giveBackOpenFile();
    return std::unexpected(openFailure(-fd));
  }
  base::UniqueFd file(fd);
  auto e = entry(node, *name);
  if (!e) {
    giveBackOpenFile();
    return std::unexpected(e.error());
  }
  append(*e, openReply(addHandle(std::move(file))));
  return e;
}

FuseResult<std::vector<uint8_t>> VirtioFS::write(Reader& r) {
  uint64_t fh = r.u64();
  uint64_t offset = r.u64();
  uint32_t size = r.u32();
  r.skip(20);
  auto data = r.data();
  if (r.offset() > data.size() || data.size() - r.offset() < size) return fuseFail(EINVAL);
  if (readOnly_) return fuseFail(EROFS);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return fuseFail(EINVAL);
  const uint8_t* from = data.data() + r.offset();
  auto written = withOpenFile(fh, [&](int fd) -> int64_t {
    for (;;) {
      ssize_t n = pwrite(fd, from, size, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) return -errno;
    }
  });
  if (!written) return std::unexpected(written.error());
  std::vector<uint8_t> out = le32(static_cast<uint32_t>(*written));
  append(out, le32(0));
  return out;
}

FuseResult<std::vector<uint8_t>> VirtioFS::fsync(Reader& r, bool sync) {
  uint64_t fh = r.u64();
  // A data-only sync is a full one here: the guest's flag is not read.
  auto done = withOpenFile(fh, [sync](int fd) -> int64_t {
    if (!sync) return 0;
    return ::fsync(fd) == 0 ? 0 : -errno;
  });
  if (!done) return std::unexpected(done.error());
  return std::vector<uint8_t>{};
}

FuseResult<std::vector<uint8_t>> VirtioFS::opendir(uint64_t node) {
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  int fd = share_.open(*p, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(openFailure(-fd));
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int err = errno;
    ::close(fd);
    return fuseFail(hostErrno(err));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* d = ::readdir(stream)) {
    entries.push_back(DirEntry{replaceInvalidUTF8(d->d_name), d->d_ino, d->d_type});
  }
  int err = errno;
  closedir(stream);
  // A listing cut short would hide names from the guest without a word.
  if (err != 0) return fuseFail(hostErrno(err));
  auto fh = addDirectory(std::move(entries));
  if (!fh) return std::unexpected(fh.error());
  return openReply(*fh);
}

FuseResult<std::vector<uint8_t>> VirtioFS::readdir(uint64_t node, Reader& r, bool plus) {
  uint64_t fh = r.u64();
  uint64_t offset = r.u64();
  uint32_t size = r.u32();
  std::shared_ptr<const std::vector<DirEntry>> listing;
  {
    std::lock_guard guard(lock_);
    auto it = handles_.find(fh);
    if (it == handles_.end() || !it->second.dir) return fuseFail(EBADF);
    listing = it->second.dir;
  }
  std::vector<uint8_t> out;
  if (offset > static_cast<uint64_t>(INT64_MAX) || offset >= listing->size()) return out;
  // The folder is found once per page; each name is then looked up in it.
  // When it cannot be found, no name can be looked up and all are left out.
  base::UniqueFd folder;
  if (plus) {
    if (auto p = path(node)) folder.Reset(share_.open(*p, O_PATH | O_DIRECTORY));
  }
  for (size_t i = offset; i < listing->size(); ++i) {
    const DirEntry& e = (*listing)[i];
    std::vector<uint8_t> record;
    uint64_t counted = 0;
    if (plus) {
      if (e.name == "." || e.name == "..") {
        record.assign(entryReplySize, 0);
      } else {
        if (!folder.valid() || !checkName(e.name)) continue;
        auto looked = entryIn(node, folder.get(), e.name);
        if (!looked) continue;
        counted = configBytes(*looked, 0, 8);
        record = std::move(*looked);
      }
    }
    append(record, le64(e.ino));
    append(record, le64(i + 1));
    append(record, le32(static_cast<uint32_t>(e.name.size())));
    append(record, le32(e.type));
    record.insert(record.end(), e.name.begin(), e.name.end());
    record.resize((record.size() + 7) / 8 * 8, 0);
    if (out.size() + record.size() > size) {
      if (counted != 0) forget(counted, 1);
      break;
    }
    append(out, record);
  }
  return out;
}

}  // namespace vz
