// The virtio file-system device: one host folder served to the guest as FUSE
// messages over a request queue. The worker pops chains and hands each to a
// concurrent pool (at most 64 in flight); each request is answered and its
// chain returned by the pool thread that ran it.
//
//   auto share = VirtioFS::create("src", mount.path, mount.readOnly);
//   host.add(slot, std::make_shared<VirtioPCI>(share, memory, slot, host));
//
// The guest names files by node ids and open files and folders by handle ids;
// the tables that map them are kept here for the life of the device (no
// reset, INIT or DESTROY clears them). Every host call stays inside the share
// and follows no symbolic link below it (share_root.h).
//
// Thread-safety: requests run concurrently. lock_ guards the node and handle
// tables and is held only for table work, never during a host call except
// the creation of the socket folder; pushLock_ serialises completions and is
// never held together with lock_.
#ifndef VMHELPER_VIRTIOFS_VIRTIO_FS_H_
#define VMHELPER_VIRTIOFS_VIRTIO_FS_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"
#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"
#include "vmhelper/virtiofs/fuse_wire.h"
#include "vmhelper/virtiofs/share_root.h"

namespace vz {

struct FileKey {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey& k) const {
    return std::hash<uint64_t>()(k.dev * 0x9E3779B97F4A7C15ull ^ k.ino);
  }
};

// One name of a folder listing taken at OPENDIR.
struct DirEntry {
  std::string name;
  uint64_t ino = 0;
  uint32_t type = 0;
};

class VirtioFS : public VirtioDevice {
 public:
  static constexpr int maxInflight = 64;
  static constexpr int64_t maxRequest = (1 << 20) + 4136;
  static constexpr size_t maxPathNames = 4096;
  static constexpr int64_t maxHeldEntries = 1 << 20;
  static constexpr uint64_t rootNode = 1;
  static constexpr size_t entryReplySize = 128;
  static constexpr size_t attrSize = 88;
  // The permission bits a guest may give a host file: set-uid and set-gid
  // would let the guest leave programs that run as the host user.
  static constexpr uint32_t guestModeBits = 01777;

  // Open files held for the guest when the helper gives no other number.
  static constexpr std::size_t defaultMaxOpenFiles = 512;

  // root becomes the realPath of path. Never fails: a missing folder makes
  // every operation fail on its host call. pool runs the requests; by default
  // a concurrent queue "virtio-fs" of maxInflight. At most maxOpenFiles files
  // are held open for the guest at once; an open beyond that fails with
  // EMFILE, as an open beyond the process's limit would, and the host
  // descriptors it would have taken stay free for the rest of the helper.
  static std::shared_ptr<VirtioFS> create(std::string tag, const std::string& path, bool readOnly,
                                          std::shared_ptr<dispatch::Queue> pool = nullptr,
                                          std::size_t maxOpenFiles = defaultMaxOpenFiles);
  ~VirtioFS() override;

  uint32_t deviceID() const override { return 26; }
  uint64_t features() const override { return 0; }
  std::vector<uint16_t> queueSizes() const override { return {128, 256}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  const std::string& tag() const { return tag_; }
  const std::string& root() const { return share_.path(); }
  bool readOnly() const { return readOnly_; }

  // Answers one request chain; the length written into it (0: no reply).
  uint32_t handle(const Chain& chain, const GuestMemory& memory);
  // Runs one operation; the reply payload without its out-header. The reader
  // stands after the in-header.
  FuseResult<std::vector<uint8_t>> dispatch(FuseOp op, uint64_t nodeid, Reader& reader);

  // Nodes and host paths.
  static FuseResult<> checkName(const std::string& name);
  // The node's path below the share ("" for the root), from remembered names.
  FuseResult<std::string> path(uint64_t node);
  FuseResult<base::UniqueFd> openDirectory(uint64_t node);
  // The 128-byte entry reply for name in parent; counts one lookup.
  FuseResult<std::vector<uint8_t>> entry(uint64_t parent, const std::string& name);
  // The same for name in folder, a descriptor of parent's folder opened
  // confined; name already checked.
  FuseResult<std::vector<uint8_t>> entryIn(uint64_t parent, int folder, const std::string& name);
  void forget(uint64_t node, uint64_t n);
  FuseResult<struct stat> attributes(uint64_t node, bool byHandle);
  static std::vector<uint8_t> attr(const struct stat& st);

  // Handles.
  uint64_t addHandle(base::UniqueFd fd);
  FuseResult<uint64_t> addDirectory(std::vector<DirEntry> entries);
  // Runs action on the descriptor of open file fh outside the lock; action
  // answers a count or -errno. The descriptor stays open until the last
  // action on it has finished, even when fh is released meanwhile.
  FuseResult<int64_t> withOpenFile(uint64_t fh, const std::function<int64_t(int fd)>& action);
  void release(uint64_t fh);

  // For tests: runs on the pool thread before each request is answered, to
  // hold requests in flight. REQUIRES: set before the guest's driver starts.
  void setBeforeRequest(std::function<void()> hook) { beforeRequest_ = std::move(hook); }

  // For tests: a node's lookups (nothing when unknown), its remembered name,
  // the entries held by open folders, the socket folder once made.
  std::optional<uint64_t> lookups(uint64_t node) const;
  std::optional<std::string> nodeName(uint64_t node) const;
  int64_t heldEntries() const;
  std::optional<std::string> socketDir() const;

 private:
  struct Node {
    uint64_t parent = 0;
    std::string name;
    FileKey key;
    uint64_t lookups = 0;
  };
  struct OpenFile {
    explicit OpenFile(base::UniqueFd f) : fd(std::move(f)) {}
    base::UniqueFd fd;
    int users = 0;          // guarded by lock_
    bool released = false;  // guarded by lock_
  };
  struct Handle {
    std::shared_ptr<OpenFile> file;
    std::shared_ptr<const std::vector<DirEntry>> dir;
  };

  // Where a node stands in the tree, as last looked up.
  struct ParentAndName {
    uint64_t parent;
    std::string name;
  };

  VirtioFS(std::string tag, std::string root, bool readOnly, std::shared_ptr<dispatch::Queue> pool,
           std::size_t maxOpenFiles);
  // A place for one more open file, taken before its host open and given
  // back when that fails or the handle is released.
  FuseResult<> takeOpenFile();
  void giveBackOpenFile();
  // The node's parent and name; failure for the root, which has neither,
  // and for a node not known.
  FuseResult<ParentAndName> parentAndName(uint64_t node, int failure);
  void serve(int queue);
  void complete(const std::shared_ptr<VirtioPCI>& transport, int queue, const Chain& chain);
  uint32_t read(const Chain& chain, const GuestMemory& memory, uint64_t unique, Reader& reader);

  // Names and attributes.
  FuseResult<std::vector<uint8_t>> getattr(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> setattr(uint64_t node, Reader& r);
  FuseResult<> truncatePath(const std::string& rel, uint64_t size, bool byHandle);
  FuseResult<std::vector<uint8_t>> readlink(uint64_t node);
  FuseResult<std::vector<uint8_t>> symlink(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> mknod(uint64_t node, Reader& r);
  FuseResult<> makeSocket(uint64_t parent, const std::string& name, uint32_t mode);
  FuseResult<std::vector<uint8_t>> mkdir(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> remove(uint64_t node, Reader& r, int flags);
  FuseResult<std::vector<uint8_t>> rename(uint64_t node, Reader& r, bool withFlags);
  FuseResult<> renameEntry(uint64_t parent, const std::string& oldName, uint64_t newdir,
                           const std::string& newName, uint32_t flags);
  FuseResult<std::vector<uint8_t>> link(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> access(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> statfs(uint64_t node);

  // Open files and folders.
  FuseResult<std::vector<uint8_t>> open(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> create(uint64_t node, Reader& r);
  FuseResult<std::vector<uint8_t>> write(Reader& r);
  FuseResult<std::vector<uint8_t>> fsync(Reader& r, bool sync);
  FuseResult<std::vector<uint8_t>> opendir(uint64_t node);
  FuseResult<std::vector<uint8_t>> readdir(uint64_t node, Reader& r, bool plus);

  const std::string tag_;
  const ShareRoot share_;
  const bool readOnly_;
  const std::size_t maxOpenFiles_;
  std::shared_ptr<dispatch::Queue> pool_;
  std::counting_semaphore<maxInflight> inflight_{maxInflight};
  std::mutex pushLock_;
  DeviceLink link_;
  std::function<void()> beforeRequest_;

  mutable std::mutex lock_;
  std::unordered_map<uint64_t, Node> nodes_;                  // guarded by lock_
  std::unordered_map<FileKey, uint64_t, FileKeyHash> byKey_;  // guarded by lock_
  uint64_t nextNode_ = 2;                                     // guarded by lock_
  std::unordered_map<uint64_t, Handle> handles_;              // guarded by lock_
  uint64_t nextHandle_ = 1;                                   // guarded by lock_
  int64_t heldEntries_ = 0;                                   // guarded by lock_
  std::size_t openFiles_ = 0;                                 // guarded by lock_
  std::optional<std::string> socketDir_;                      // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_VIRTIOFS_VIRTIO_FS_H_
