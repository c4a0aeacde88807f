/*
 * Carries FUSE requests from the guest's queue to host file calls and back. A kick makes serve pop
 * chains and pass each to the pool, where complete calls handle to decode and answer it and then
 * returns the chain to the guest. Most operations go through dispatch, which yields a payload or
 * an error that handle wraps in a reply; READ has its own path, so that file data land directly in
 * guest memory. Requests finish in whatever order the pool runs them, and the semaphore limits how
 * many are outstanding.
 */
#include "vmhelper/virtiofs/virtio_fs.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "vmhelper/common/real_path.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {

std::shared_ptr<VirtioFS> VirtioFS::create(std::string tag, const std::string& path, bool readOnly,
                                           std::shared_ptr<dispatch::Queue> pool,
                                           std::size_t maxOpenFiles) {
  if (!pool) pool = dispatch::Queue::Concurrent("virtio-fs", maxInflight);
  return std::shared_ptr<VirtioFS>(
      new VirtioFS(std::move(tag), realPath(path), readOnly, std::move(pool), maxOpenFiles));
}

VirtioFS::VirtioFS(std::string tag, std::string root, bool readOnly,
                   std::shared_ptr<dispatch::Queue> pool, std::size_t maxOpenFiles)
    : tag_(std::move(tag)),
      share_(std::move(root)),
      readOnly_(readOnly),
      maxOpenFiles_(maxOpenFiles),
      pool_(std::move(pool)) {
  FileKey key;
  struct stat st {};
  // When the folder is missing the key stays {0, 0}, but the root node is still entered in both
  // tables, so node 1 can be resolved and the failure appears at the host call.
  if (lstat(share_.path().c_str(), &st) == 0) {
    key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  nodes_[rootNode] = Node{0, "", key, 1};
  byKey_[key] = rootNode;
}

VirtioFS::~VirtioFS() {
  // The last reference may go on a pool thread; a queue cannot wait for
  // itself, so another thread lets it go.
  if (pool_ && pool_->isCurrent()) {
    std::thread([pool = std::move(pool_)]() mutable { pool.reset(); }).detach();
  }
  // After the move above pool_ is already null and this does nothing.
  pool_.reset();
}

uint64_t VirtioFS::readConfig(int64_t offset, int size) {
  // The tag fills a fixed 36-byte field padded with zeros, and a longer one is cut. For "src" the
  // name takes bytes 0 to 2, zeros run to 35, and the queue count follows at 36 to 39.
  std::vector<uint8_t> c(36, 0);
  std::copy_n(tag_.begin(), std::min<size_t>(tag_.size(), 36), c.begin());
  append(c, le32(1));  // num_request_queues
  return configBytes(c, offset, size);
}

void VirtioFS::activate(VirtioPCI& transport) {
  // A weak reference keeps the link, itself a member of the device, from holding the device alive.
  link_.activate(transport, "virtio-fs-" + tag_, [self = weakSelf(this)](int q) {
    if (auto device = self.lock()) device->serve(q);
  });
}

void VirtioFS::notify(int queue) { link_.kick(queue); }

void VirtioFS::serve(int queue) {
  auto transport = link_.transport();
  if (!transport || queue < 0 || static_cast<size_t>(queue) >= transport->queueCount()) return;
  Virtqueue& requests = transport->queue(static_cast<size_t>(queue));
  while (auto chain = requests.pop()) {
    // Blocks once maxInflight requests are outstanding, leaving further chains in the guest's ring
    // until a pool thread releases a place.
    inflight_.acquire();
    std::weak_ptr<VirtioPCI> weakTransport = transport;
    // The task holds weak references, so queued requests do not prolong the life of the device or
    // its transport. Once locked, device may be the last reference, and the destructor then runs
    // on this pool thread.
    pool_->async([self = weakSelf(this), weakTransport, queue, chain = std::move(*chain)] {
      auto device = self.lock();
      if (!device) return;
      if (device->beforeRequest_) device->beforeRequest_();
      // With the transport gone the request is not run at all, but its place must still be given
      // back below.
      if (auto transport = weakTransport.lock()) device->complete(transport, queue, chain);
      device->inflight_.release();
    });
  }
}

void VirtioFS::complete(const std::shared_ptr<VirtioPCI>& transport, int queue,
                        const Chain& chain) {
  uint32_t written = handle(chain, transport->memory());
  bool wanted;
  {
    // Pool threads finish concurrently and share one used ring, so pushes go one at a time; the
    // host work in handle stays outside the lock.
    std::lock_guard guard(pushLock_);
    wanted = transport->queue(static_cast<size_t>(queue)).push(chain.head, written);
  }
  if (wanted) transport->interrupt();
}

uint32_t VirtioFS::handle(const Chain& chain, const GuestMemory& memory) {
  std::vector<uint8_t> request = chain.read(memory, maxRequest);
  // Too short to hold a header, so there is no unique id to answer to. The 0 makes complete return
  // the chain with nothing written.
  if (request.size() < fuseInHeaderSize) return 0;
  uint32_t opcode = static_cast<uint32_t>(configBytes(request, 4, 4));
  uint64_t unique = configBytes(request, 8, 8);
  uint64_t nodeid = configBytes(request, 16, 8);
  Reader reader(request, fuseInHeaderSize);

  auto op = fuseOp(opcode);
  std::vector<uint8_t> reply;
  if (!op) {
    reply = fuseErrorReply(unique, ENOSYS);
  } else {
    switch (*op) {
      case FuseOp::forget:
        // FORGET and BATCH_FORGET have no reply in the FUSE protocol, hence the 0 lengths.
        forget(nodeid, reader.u64());
        return 0;
      case FuseOp::batchForget: {
        uint32_t count = reader.u32();
        reader.skip(4);
        // Only the whole entries present count, whatever the guest announced.
        uint64_t present = request.size() >= 48 ? (request.size() - 48) / 16 : 0;
        // The entries start at 48, after the header and 8 bytes of count and padding, and take 16
        // bytes each. A 100-byte request announcing 1000 entries yields (100 - 48) / 16 = 3, which
        // keeps the loop inside the request.
        uint64_t n = std::min<uint64_t>(count, present);
        for (uint64_t k = 0; k < n; ++k) {
          uint64_t node = configBytes(request, static_cast<int64_t>(48 + 16 * k), 8);
          uint64_t lookups = configBytes(request, static_cast<int64_t>(56 + 16 * k), 8);
          forget(node, lookups);
        }
        return 0;
      }
      case FuseOp::interrupt:
        // Nothing is cancelled; the request it names runs on and gets its own answer.
        return 0;
      case FuseOp::read:
        return read(chain, memory, unique, reader);
      default: {
        auto payload = dispatch(*op, nodeid, reader);
        reply =
            payload ? fuseReply(unique, *payload) : fuseErrorReply(unique, payload.error().errnum);
      }
    }
  }
  return static_cast<uint32_t>(chain.write(memory, reply, 0));
}

uint32_t VirtioFS::read(const Chain& chain, const GuestMemory& memory, uint64_t unique,
                        Reader& reader) {
  uint64_t fh = reader.u64();
  uint64_t offset = reader.u64();
  uint32_t size = std::min(reader.u32(), fuseMaxTransfer);

  // The data go from the file straight into the guest's buffers behind the
  // header; a buffer outside RAM ends the space.
  std::vector<iovec> space;
  // The first bytes of the writable space are kept for the reply header, however the guest split
  // its buffers. With buffers of 16 and 4096 bytes the first is passed over whole; with a single
  // one of 4112 the data start 16 bytes in.
  int64_t skip = fuseOutHeaderSize;
  uint64_t wanted = size;
  for (const Segment& s : chain.writable()) {
    if (wanted == 0) break;
    if (s.len <= skip) {
      skip -= s.len;
      continue;
    }
    uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(s.len - skip), wanted);
    uint8_t* p = memory.pointer(s.addr + static_cast<uint64_t>(skip), static_cast<int64_t>(length));
    if (p == nullptr) break;
    space.push_back({p, length});
    wanted -= length;
    skip = 0;
  }
  // What the collected buffers can take: asking for 8192 with space for 4096 leaves wanted at 4096
  // and room at 4096.
  uint64_t room = size - wanted;
  // A guest asking for more than its buffers hold gets what fits; the
  // header's length says how much that was.
  FuseResult<int64_t> got = 0;
  if (room > 0) {
    got = withOpenFile(fh, [&](int fd) -> int64_t {
      // Such an offset would turn negative as an off_t; it is answered as end of file.
      if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
      for (;;) {
        ssize_t n =
            preadv(fd, space.data(), static_cast<int>(space.size()), static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
      }
    });
  } else {
    // No space for data, but the handle is still looked up so that a bad one gets its error.
    got = withOpenFile(fh, [](int) -> int64_t { return 0; });
  }
  if (!got) {
    return static_cast<uint32_t>(
        chain.write(memory, fuseErrorReply(unique, got.error().errnum), 0));
  }
  // The header goes in after the data because its length depends on how much was read: 7 bytes
  // give 23.
  auto header = le32(static_cast<uint32_t>(fuseOutHeaderSize + static_cast<uint64_t>(*got)));
  append(header, le32(0));
  append(header, le64(unique));
  return static_cast<uint32_t>(chain.write(memory, header, 0) + *got);
}

FuseResult<std::vector<uint8_t>> VirtioFS::dispatch(FuseOp op, uint64_t nodeid, Reader& reader) {
  switch (op) {
    case FuseOp::init:
      return initReply(reader);
    // These succeed without doing anything; the node and handle tables stay as they are.
    case FuseOp::destroy:
    case FuseOp::syncfs:
    case FuseOp::fsyncdir:
      return std::vector<uint8_t>{};
    case FuseOp::lookup: {
      auto name = reader.name();
      if (!name) return fuseFail(EINVAL);
      return entry(nodeid, *name);
    }
    case FuseOp::getattr:
      return getattr(nodeid, reader);
    case FuseOp::setattr:
      return setattr(nodeid, reader);
    case FuseOp::readlink:
      return readlink(nodeid);
    case FuseOp::symlink:
      return symlink(nodeid, reader);
    case FuseOp::mknod:
      return mknod(nodeid, reader);
    case FuseOp::mkdir:
      return mkdir(nodeid, reader);
    case FuseOp::unlink:
      // Both removals share one method, told apart by the flag that unlinkat takes for folders.
      return remove(nodeid, reader, 0);
    case FuseOp::rmdir:
      return remove(nodeid, reader, AT_REMOVEDIR);
    case FuseOp::rename:
      return rename(nodeid, reader, false);
    case FuseOp::rename2:
      return rename(nodeid, reader, true);
    case FuseOp::link:
      return link(nodeid, reader);
    case FuseOp::access:
      return access(nodeid, reader);
    case FuseOp::statfs:
      return statfs(nodeid);
    case FuseOp::open:
      return open(nodeid, reader);
    case FuseOp::create:
      return create(nodeid, reader);
    case FuseOp::write:
      return write(reader);
    case FuseOp::flush:
      return fsync(reader, false);
    case FuseOp::fsync:
      return fsync(reader, true);
    // Files and folders draw their handles from one table, so one call serves both. The answer is
    // success whatever the number was.
    case FuseOp::release:
    case FuseOp::releasedir:
      release(reader.u64());
      return std::vector<uint8_t>{};
    case FuseOp::opendir:
      return opendir(nodeid);
    case FuseOp::readdir:
      return readdir(nodeid, reader, false);
    case FuseOp::readdirplus:
      return readdir(nodeid, reader, true);
    case FuseOp::fallocate:
      return fuseFail(EOPNOTSUPP);
    default:
      // The extended attributes, LSEEK, COPY_FILE_RANGE, and the operations
      // the request loop answers itself.
      return fuseFail(ENOSYS);
  }
}

}  // namespace vz
