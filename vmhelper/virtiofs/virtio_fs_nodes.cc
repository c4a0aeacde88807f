// The node and handle tables of the file-system device, and the host calls
// on a node's own path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace vz {
namespace {

// A negative host value such as a size of -1 or a time before 1970 becomes 0 here. A plain cast to
// the unsigned wire field would turn it into a huge number.
uint64_t nonNegative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

}  // namespace

// The length is counted in bytes: 255 pass and 256 fail. A name like "..." is allowed, since only
// the exact "." and ".." could step to another folder.
FuseResult<> VirtioFS::checkName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.size() > 255) {
    return fuseFail(EINVAL);
  }
  return {};
}

// Climbs the parent links from the node to the root, then joins the names in reverse with slashes.
// The root itself gives an empty string.
FuseResult<std::string> VirtioFS::path(uint64_t node) {
  std::vector<const std::string*> names;
  std::string out;
  // Held to the end because names points at strings inside nodes_, which a forget or a rename
  // could change.
  std::lock_guard guard(lock_);
  uint64_t at = node;
  while (at != rootNode) {
    auto it = nodes_.find(at);
    // A node whose parent was forgotten fails here too. The bound lets exactly maxPathNames names
    // through and also ends a chain of parents that loops.
    if (it == nodes_.end() || names.size() == maxPathNames) return fuseFail(ENOENT);
    names.push_back(&it->second.name);
    at = it->second.parent;
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += **it;
  }
  return out;
}

// The root has no parent entry to act on, so it fails like an unknown node, with the error the
// caller chose.
FuseResult<VirtioFS::ParentAndName> VirtioFS::parentAndName(uint64_t node, int failure) {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(node);
  if (node == rootNode || it == nodes_.end()) return fuseFail(failure);
  return ParentAndName{it->second.parent, it->second.name};
}

FuseResult<base::UniqueFd> VirtioFS::openDirectory(uint64_t node) {
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  int fd = share_.open(*p, O_RDONLY | O_DIRECTORY);
  // An unknown node has already failed with ENOENT in path(), so ESTALE tells the guest that the
  // node is known but its host path is gone.
  if (fd < 0) return fuseFail(fd == -ENOENT ? ESTALE : hostErrno(-fd));
  return base::UniqueFd(fd);
}

FuseResult<std::vector<uint8_t>> VirtioFS::entry(uint64_t parent, const std::string& name) {
  if (auto ok = checkName(name); !ok) return std::unexpected(ok.error());
  auto p = path(parent);
  if (!p) return std::unexpected(p.error());
  auto at = share_.locate(joinRel(*p, name));
  if (!at) return fuseFail(hostErrno(at.error()));
  return entryIn(parent, at->dir(), name);
}

FuseResult<std::vector<uint8_t>> VirtioFS::entryIn(uint64_t parent, int folder,
                                                   const std::string& name) {
  struct stat st {};
  // Without the flag a symbolic link would be reported as its target, and the node would get the
  // target's key.
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fuseFail(hostErrno(errno));
  }
  FileKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  uint64_t id;
  {
    std::lock_guard guard(lock_);
    // Nodes are found by device and inode, so two hard links share one id. Looking up "x" and then
    // "y" gives the same node with 2 lookups, now remembered as "y".
    auto known = byKey_.find(key);
    auto node = known == byKey_.end() ? nodes_.end() : nodes_.find(known->second);
    if (node != nodes_.end()) {
      id = node->first;
      if (id != rootNode) {
        node->second.parent = parent;
        node->second.name = name;
      }
      ++node->second.lookups;
    } else {
      id = nextNode_++;
      nodes_[id] = Node{parent, name, key, 1};
      byKey_[key] = id;
    }
  }
  // 40 bytes of entry fields followed by the 88 bytes from attr() make 128.
  std::vector<uint8_t> out = le64(id);
  append(out, le64(0));  // generation
  append(out, le64(1));  // entry_valid
  append(out, le64(1));  // attr_valid
  append(out, le32(0));
  append(out, le32(0));
  append(out, attr(st));
  return out;
}

void VirtioFS::forget(uint64_t node, uint64_t n) {
  std::lock_guard guard(lock_);
  if (node == rootNode) return;
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  // Only a smaller n leaves the node in place: with 3 lookups, forgetting 2 leaves 1, while
  // forgetting 3 or 10 removes it. This comparison also keeps the unsigned count from wrapping.
  if (n < it->second.lookups) {
    it->second.lookups -= n;
    return;
  }
  auto key = byKey_.find(it->second.key);
  // The key is dropped only while it still leads to this node, so another node's mapping survives.
  if (key != byKey_.end() && key->second == node) byKey_.erase(key);
  nodes_.erase(it);
}

FuseResult<struct stat> VirtioFS::attributes(uint64_t node, bool byHandle) {
  auto p = path(node);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  auto at = share_.locate(*p);
  int err = 0;
  if (!at) {
    err = at.error();
  } else if (fstatat(at->dir(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    err = errno;
  }
  if (err == ENOENT) return fuseFail(byHandle ? ENOENT : ESTALE);
  if (err != 0) return fuseFail(hostErrno(err));
  return st;
}

// The field order and widths are the wire layout: six 8-byte fields and ten 4-byte fields, 88
// bytes in all.
std::vector<uint8_t> VirtioFS::attr(const struct stat& st) {
  std::vector<uint8_t> out = le64(st.st_ino);
  append(out, le64(nonNegative(st.st_size)));
  append(out, le64(nonNegative(st.st_blocks)));
  append(out, le64(nonNegative(st.st_atim.tv_sec)));
  append(out, le64(nonNegative(st.st_mtim.tv_sec)));
  append(out, le64(nonNegative(st.st_ctim.tv_sec)));
  append(out, le32(static_cast<uint32_t>(st.st_atim.tv_nsec)));
  append(out, le32(static_cast<uint32_t>(st.st_mtim.tv_nsec)));
  append(out, le32(static_cast<uint32_t>(st.st_ctim.tv_nsec)));
  append(out, le32(st.st_mode));
  append(out, le32(static_cast<uint32_t>(st.st_nlink)));
  append(out, le32(st.st_uid));
  append(out, le32(st.st_gid));
  append(out, le32(0));  // rdev: the guest gets no device files
  append(out, le32(static_cast<uint32_t>(st.st_blksize)));
  append(out, le32(0));  // flags
  return out;
}

// Reserves a place under the limit without touching the handle table; release() of a file handle
// returns it.
FuseResult<> VirtioFS::takeOpenFile() {
  std::lock_guard guard(lock_);
  if (openFiles_ >= maxOpenFiles_) return fuseFail(EMFILE);
  ++openFiles_;
  return {};
}

// For a reservation that never became a handle. Calling it as well as release() for the same file
// would count down twice.
void VirtioFS::giveBackOpenFile() {
  std::lock_guard guard(lock_);
  --openFiles_;
}

uint64_t VirtioFS::addHandle(base::UniqueFd fd) {
  auto file = std::make_shared<OpenFile>(std::move(fd));
  std::lock_guard guard(lock_);
  uint64_t id = nextHandle_++;
  handles_[id] = Handle{std::move(file), nullptr};
  return id;
}

FuseResult<uint64_t> VirtioFS::addDirectory(std::vector<DirEntry> entries) {
  auto count = static_cast<int64_t>(entries.size());
  auto listing = std::make_shared<const std::vector<DirEntry>>(std::move(entries));
  std::lock_guard guard(lock_);
  // Each listing costs its entries plus one, so empty ones count as well. With 11 held, a listing
  // of maxHeldEntries - 12 lands exactly on the bound and is taken. When nothing is held, a
  // listing of any size is accepted.
  if (heldEntries_ > 0 && heldEntries_ + count + 1 > maxHeldEntries) return fuseFail(EMFILE);
  heldEntries_ += count + 1;
  uint64_t id = nextHandle_++;
  handles_[id] = Handle{nullptr, std::move(listing)};
  return id;
}

// The action runs without the lock and returns a negative errno on failure. The user count keeps
// the descriptor open if release() arrives meanwhile.
FuseResult<int64_t> VirtioFS::withOpenFile(uint64_t fh,
                                           const std::function<int64_t(int fd)>& action) {
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard guard(lock_);
    auto it = handles_.find(fh);
    if (it == handles_.end() || !it->second.file) return fuseFail(EBADF);
    file = it->second.file;
    ++file->users;
  }
  int64_t result = action(file->fd.get());
  // Declared outside the locked block so that the descriptor is closed after the lock is let go.
  base::UniqueFd closing;
  {
    std::lock_guard guard(lock_);
    --file->users;
    // The last user closes the file, but only once release() has marked it.
    if (file->released && file->users == 0) closing = std::move(file->fd);
  }
  if (result < 0) return fuseFail(hostErrno(static_cast<int>(-result)));
  return result;
}

void VirtioFS::release(uint64_t fh) {
  base::UniqueFd closing;
  {
    std::lock_guard guard(lock_);
    auto it = handles_.find(fh);
    if (it == handles_.end()) return;
    if (it->second.dir) {
      // Gives back exactly what addDirectory() charged, the extra one included.
      heldEntries_ -= static_cast<int64_t>(it->second.dir->size()) + 1;
    } else {
      it->second.file->released = true;
      // With users still active, the descriptor stays open and the last withOpenFile() closes it.
      // The handle is erased either way, so new requests get EBADF.
      if (it->second.file->users == 0) closing = std::move(it->second.file->fd);
      --openFiles_;
    }
    handles_.erase(it);
  }
}

std::optional<uint64_t> VirtioFS::lookups(uint64_t node) const {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.lookups;
}

std::optional<std::string> VirtioFS::nodeName(uint64_t node) const {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.name;
}

int64_t VirtioFS::heldEntries() const {
  std::lock_guard guard(lock_);
  return heldEntries_;
}

std::optional<std::string> VirtioFS::socketDir() const {
  std::lock_guard guard(lock_);
  return socketDir_;
}

}  // namespace vz
