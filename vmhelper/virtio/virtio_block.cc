#include "vmhelper/virtio/virtio_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

constexpr uint64_t sectorSize = 512;
constexpr uint64_t maxSector = uint64_t{1} << 55;  // sector × 512 stays within 64 bits
constexpr uint64_t punchAlignment = 4096;
constexpr uint64_t zeroChunk = 1 << 20;
constexpr int64_t headerSize = 16;

// Feature bits.
constexpr uint64_t segMax = 1 << 2;
constexpr uint64_t ro = 1 << 5;
constexpr uint64_t blkSize = 1 << 6;
constexpr uint64_t flushFeature = 1 << 9;
constexpr uint64_t discardFeature = 1 << 13;
constexpr uint64_t writeZeroesFeature = 1 << 14;

// The end of [offset, offset + length) when it lies within a disk of
// diskBytes.
bool inRange(uint64_t sector, uint64_t length, uint64_t diskBytes) {
  if (sector >= maxSector) return false;
  uint64_t offset = sector * sectorSize;
  uint64_t end;
  if (__builtin_add_overflow(offset, length, &end)) return false;
  return end <= diskBytes;
}

// Buffers gathered into one vectored call.
constexpr int vectorBatch = 64;

// Moves n bytes of progress through iov from its entry i on: whole entries
// are passed, a partly done one is trimmed.
void advance(iovec* iov, int& i, size_t n) {
  while (n > 0) {
    if (n >= iov[i].iov_len) {
      n -= iov[i].iov_len;
      ++i;
    } else {
      iov[i].iov_base = static_cast<uint8_t*>(iov[i].iov_base) + n;
      iov[i].iov_len -= n;
      n = 0;
    }
  }
}

// Fills the buffers from the file at offset, zeros past its end; the number
// of buffers done before a read failed (count when none failed).
int readVector(int fd, iovec* iov, int count, uint64_t offset) {
  int i = 0;
  for (;;) {
    while (i < count && iov[i].iov_len == 0) ++i;
    if (i == count) break;
    ssize_t n = preadv(fd, iov + i, count - i, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return i;
    }
    if (n == 0) {
      for (; i < count; ++i) std::memset(iov[i].iov_base, 0, iov[i].iov_len);
      return count;
    }
    offset += static_cast<uint64_t>(n);
    advance(iov, i, static_cast<size_t>(n));
  }
  return count;
}

// Writes the buffers to the file at offset; the number written whole before
// a write failed (count when none failed).
int writeVector(int fd, iovec* iov, int count, uint64_t offset) {
  int i = 0;
  for (;;) {
    while (i < count && iov[i].iov_len == 0) ++i;
    if (i == count) break;
    ssize_t n = pwritev(fd, iov + i, count - i, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return i;
    offset += static_cast<uint64_t>(n);
    advance(iov, i, static_cast<size_t>(n));
  }
  return count;
}

bool writeFully(int fd, const uint8_t* from, uint64_t length, uint64_t offset) {
  iovec one{const_cast<uint8_t*>(from), length};
  return writeVector(fd, &one, 1, offset) == 1;
}

// Calls fn with each data segment of a request in chain order until it
// returns false: every segment but the last, the readable ones past the
// header (split where they hold both, dropped where nothing is left).
template <class Fn>
void forEachData(const Chain& chain, Fn&& fn) {
  int64_t headerLeft = headerSize;
  for (size_t i = 0; i + 1 < chain.segments.size(); ++i) {
    Segment s = chain.segments[i];
    if (!s.writable) {
      int64_t skip = std::min(headerLeft, s.len);
      headerLeft -= skip;
      s.addr += static_cast<uint64_t>(skip);
      s.len -= skip;
      if (s.len <= 0) continue;
    }
    if (!fn(s)) return;
  }
}

// The first bytes of the readable segments, as Chain::read gathers them, into
// out; how many there were.
int64_t readHead(const Chain& chain, const GuestMemory& memory, uint8_t* out, int64_t limit) {
  int64_t got = 0;
  for (const auto& s : chain.segments) {
    if (s.writable) continue;
    int64_t n = std::min(limit - got, s.len);
    if (n <= 0) break;
    const uint8_t* p = memory.pointer(s.addr, n);
    if (p == nullptr) break;
    std::memcpy(out + got, p, static_cast<size_t>(n));
    got += n;
  }
  return got;
}

uint64_t littleEndian(const uint8_t* bytes, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

}  // namespace

MonitorResult<std::shared_ptr<VirtioBlock>> VirtioBlock::open(
    const std::string& path, bool readOnly, std::string serial,
    std::shared_ptr<dispatch::Queue> pool) {
  int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError("open " + path));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return std::unexpected(SysError("open " + path, saved));
  }
  if (!pool) pool = dispatch::Queue::Concurrent("virtio-blk", maxInflight);
  uint64_t sectors = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)) / sectorSize;
  return std::shared_ptr<VirtioBlock>(
      new VirtioBlock(fd, readOnly, sectors, std::move(serial), std::move(pool)));
}

VirtioBlock::VirtioBlock(int fd, bool readOnly, uint64_t sectors, std::string serial,
                         std::shared_ptr<dispatch::Queue> pool)
    : fd_(fd),
      readOnly_(readOnly),
      sectors_(sectors),
      serial_(std::move(serial)),
      pool_(std::move(pool)) {
  for (int i = 0; i < maxInflight; ++i) free_[freeCount_++] = i;
}

VirtioBlock::~VirtioBlock() {
  // The last reference may go on a pool thread; a queue cannot wait for
  // itself, so another thread lets it go.
  if (pool_ && pool_->isCurrent()) {
    std::thread([pool = std::move(pool_)]() mutable { pool.reset(); }).detach();
  }
  pool_.reset();
  ::close(fd_);
}

uint64_t VirtioBlock::features() const {
  return readOnly_ ? segMax | ro | blkSize | flushFeature
                   : segMax | blkSize | flushFeature | discardFeature | writeZeroesFeature;
}

uint64_t VirtioBlock::readConfig(int64_t offset, int size) {
  std::vector<uint8_t> c = le64(sectors_);  // capacity
  append(c, le32(0));                       // size_max
  append(c, le32(126));                     // seg_max
  append(c, le32(0));                       // geometry
  append(c, le32(512));                     // blk_size
  append(c, le64(0));                       // topology
  append(c, {0, 0});                        // writeback, reserved
  append(c, le16(0));                       // num_queues
  append(c, le32(maxDiscardSectors));       // max_discard_sectors
  append(c, le32(1));                       // max_discard_seg
  append(c, le32(8));                       // discard_sector_alignment
  append(c, le32(maxDiscardSectors));       // max_write_zeroes_sectors
  append(c, le32(1));                       // max_write_zeroes_seg
  append(c, le32(0));                       // write_zeroes_may_unmap, reserved
  return configBytes(c, offset, size);
}

void VirtioBlock::activate(VirtioPCI& transport) {
  link_.activate(transport, "virtio-blk", [self = weakSelf(this)](int q) {
    if (auto device = self.lock()) device->serve(q);
  });
}

void VirtioBlock::notify(int queue) { link_.kick(queue); }

void VirtioBlock::serve(int queue) {
  auto transport = link_.transport();
  if (!transport || queue < 0 || static_cast<size_t>(queue) >= transport->queueCount()) return;
  Virtqueue& requests = transport->queue(queue);
  while (requests.pop(popped_)) {
    inflight_.acquire();
    ++inFlight_;
    if (handOver(popped_)) startDrain(transport);
  }
}

bool VirtioBlock::handOver(Chain& chain) {
  std::lock_guard guard(handLock_);
  // inflight_ was taken for this chain, so a slot is free.
  int slot = free_[--freeCount_];
  std::swap(slots_[slot], chain);
  ready_[(readyFirst_ + readyCount_) % maxInflight] = slot;
  ++readyCount_;
  // A task already on its way takes this one too; otherwise the running ones
  // may be held up by the disk, so another starts.
  if (starting_ > 0 || draining_ == maxInflight) return false;
  ++draining_;
  ++starting_;
  return true;
}

void VirtioBlock::startDrain(const std::weak_ptr<VirtioPCI>& transport) {
  pool_->async([self = weakSelf(this), transport] {
    if (auto device = self.lock()) device->drain(transport);
  });
}

void VirtioBlock::drain(const std::weak_ptr<VirtioPCI>& weakTransport) {
  auto transport = weakTransport.lock();
  std::unique_lock lock(handLock_);
  --starting_;
  for (;;) {
    if (readyCount_ == 0) {
      --draining_;
      return;
    }
    int slot = ready_[readyFirst_];
    readyFirst_ = (readyFirst_ + 1) % maxInflight;
    --readyCount_;
    // More waiting and nobody coming for it: wake one more pool thread,
    // which does the same in turn, so the pool widens only while requests
    // pile up.
    bool widen = readyCount_ > 0 && starting_ == 0 && draining_ < maxInflight;
    if (widen) {
      ++draining_;
      ++starting_;
    }
    lock.unlock();
    if (widen) startDrain(weakTransport);
    if (transport) complete(transport, slots_[slot]);
    --inFlight_;
    lock.lock();
    free_[freeCount_++] = slot;
    // Released with the slot already free, for the worker takes one for
    // every request it lets through.
    inflight_.release();
  }
}

void VirtioBlock::complete(const std::shared_ptr<VirtioPCI>& transport, const Chain& chain) {
  uint32_t written = handle(chain, transport->memory());
  bool wanted;
  {
    std::lock_guard guard(pushLock_);
    wanted = transport->queue(0).push(chain.head, written);
  }
  if (wanted) transport->interrupt();
}

uint32_t VirtioBlock::handle(const Chain& chain, const GuestMemory& memory) {
  uint8_t header[headerSize];
  if (readHead(chain, memory, header, headerSize) < headerSize) return 0;
  const Segment* statusSegment = nullptr;
  for (const auto& s : chain.segments) {
    if (s.writable) statusSegment = &s;
  }
  if (statusSegment == nullptr || statusSegment->len <= 0) return 0;

  const auto type = static_cast<uint32_t>(littleEndian(header, 4));
  const uint64_t sector = littleEndian(header + 8, 8);
  int64_t written = 0;
  Status status;
  switch (type) {
    case in:
    case out:
      status = transfer(chain, type, sector, memory, written);
      break;
    case flush:
      status = fsync(fd_) == 0 ? ok : ioerr;
      break;
    case getID:
      status = identify(chain, memory, written);
      break;
    case discard:
    case writeZeroes:
      status = discardRange(chain, memory);
      break;
    default:
      status = unsupp;
      break;
  }
  uint8_t* statusByte =
      memory.pointer(statusSegment->addr + static_cast<uint64_t>(statusSegment->len) - 1, 1);
  if (statusByte != nullptr) *statusByte = status;
  return static_cast<uint32_t>(written + 1);
}

VirtioBlock::Status VirtioBlock::transfer(const Chain& chain, uint32_t type, uint64_t sector,
                                          const GuestMemory& memory, int64_t& written) {
  const bool reading = type == in;
  int64_t total = 0;
  forEachData(chain, [&](const Segment& s) {
    total += s.len;
    return true;
  });
  if (!inRange(sector, static_cast<uint64_t>(total), sectors_ * sectorSize)) return ioerr;
  if (!reading && readOnly_) return ioerr;

  // The segments go to the file in gathered runs; a run that stops part-way
  // counts only the segments it finished.
  uint64_t offset = sector * sectorSize;
  iovec iov[vectorBatch];
  int64_t lengths[vectorBatch];
  int gathered = 0;
  bool failed = false;
  auto flushRun = [&] {
    int done =
        reading ? readVector(fd_, iov, gathered, offset) : writeVector(fd_, iov, gathered, offset);
    for (int i = 0; i < done; ++i) {
      offset += static_cast<uint64_t>(lengths[i]);
      if (reading) written += lengths[i];
    }
    failed = done < gathered;
    gathered = 0;
    return !failed;
  };
  bool missing = false;
  forEachData(chain, [&](const Segment& s) {
    if (s.writable != reading) return true;
    uint8_t* p = memory.pointer(s.addr, s.len);
    if (p == nullptr) {
      missing = true;
      return false;
    }
    if (gathered == vectorBatch && !flushRun()) return false;
    iov[gathered] = {p, static_cast<size_t>(s.len)};
    lengths[gathered] = s.len;
    ++gathered;
    return true;
  });
  if (!failed && gathered > 0) flushRun();
  return failed || missing ? ioerr : ok;
}

VirtioBlock::Status VirtioBlock::identify(const Chain& chain, const GuestMemory& memory,
                                          int64_t& written) {
  forEachData(chain, [&](const Segment& s) {
    if (!s.writable) return true;
    int64_t n = std::min<int64_t>(s.len, 20);
    uint8_t* p = memory.pointer(s.addr, n);
    if (p == nullptr) return false;
    std::memset(p, 0, static_cast<size_t>(n));
    std::memcpy(p, serial_.data(), std::min<size_t>(serial_.size(), static_cast<size_t>(n)));
    written = n;
    return false;
  });
  return ok;
}

VirtioBlock::Status VirtioBlock::discardRange(const Chain& chain, const GuestMemory& memory) {
  if (readOnly_) return ioerr;
  auto bytes = chain.read(memory, 32);
  if (bytes.size() < 32) return ok;
  uint64_t sector = configBytes(bytes, 16, 8);
  auto count = static_cast<uint32_t>(configBytes(bytes, 24, 4));
  if (count > maxDiscardSectors) return ioerr;
  if (!inRange(sector, uint64_t{count} * sectorSize, sectors_ * sectorSize)) return ioerr;
  uint64_t start = sector * sectorSize;
  uint64_t end = start + uint64_t{count} * sectorSize;
  uint64_t a = (start + punchAlignment - 1) / punchAlignment * punchAlignment;
  uint64_t b = end / punchAlignment * punchAlignment;
  if (b <= a) return zero(start, end - start) ? ok : ioerr;
  bool released = fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(a),
                            static_cast<off_t>(b - a)) == 0;
  if (!released && !zero(a, b - a)) return ioerr;
  return zero(start, a - start) && zero(b, end - b) ? ok : ioerr;
}

bool VirtioBlock::zero(uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  std::vector<uint8_t> zeros(std::min(count, zeroChunk), 0);
  uint64_t done = 0;
  while (done < count) {
    uint64_t n = std::min<uint64_t>(count - done, zeros.size());
    if (!writeFully(fd_, zeros.data(), n, offset + done)) return false;
    done += n;
  }
  return true;
}

}  // namespace vz
