#include "vmhelper/virtio/virtio_block.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Reads length bytes at offset, zeros past the end of the file.
bool readFully(int fd, uint8_t* into, uint64_t length, uint64_t offset) {
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  std::memset(into + done, 0, length - done);
  return true;
}

bool writeFully(int fd, const uint8_t* from, uint64_t length, uint64_t offset) {
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(fd, from + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

// A request's header and the segments that carry its data.
struct VirtioBlock::Parsed {
  uint32_t type = 0;
  uint64_t sector = 0;
  std::vector<Segment> data;
  int64_t total = 0;
};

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
      pool_(std::move(pool)) {}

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
  while (auto chain = requests.pop()) {
    inflight_.acquire();
    ++inFlight_;
    std::weak_ptr<VirtioPCI> weakTransport = transport;
    pool_->async([self = weakSelf(this), weakTransport, chain = std::move(*chain)] {
      auto device = self.lock();
      if (!device) return;
      auto transport = weakTransport.lock();
      if (transport) {
        device->complete(transport, chain);
      }
      --device->inFlight_;
      device->inflight_.release();
    });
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
  auto header = chain.read(memory, headerSize);
  if (static_cast<int64_t>(header.size()) < headerSize) return 0;
  auto writable = chain.writable();
  if (writable.empty() || writable.back().len <= 0) return 0;
  const Segment& statusSegment = writable.back();

  Parsed request;
  request.type = static_cast<uint32_t>(configBytes(header, 0, 4));
  request.sector = configBytes(header, 8, 8);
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
    request.data.push_back(s);
    request.total += s.len;
  }

  int64_t written = 0;
  Status status;
  switch (request.type) {
    case in:
    case out:
      status = transfer(request, memory, written);
      break;
    case flush:
      status = fsync(fd_) == 0 ? ok : ioerr;
      break;
    case getID:
      status = identify(request, memory, written);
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
      memory.pointer(statusSegment.addr + static_cast<uint64_t>(statusSegment.len) - 1, 1);
  if (statusByte != nullptr) *statusByte = status;
  return static_cast<uint32_t>(written + 1);
}

VirtioBlock::Status VirtioBlock::transfer(const Parsed& request, const GuestMemory& memory,
                                          int64_t& written) {
  const bool reading = request.type == in;
  if (!inRange(request.sector, static_cast<uint64_t>(request.total), sectors_ * sectorSize)) {
    return ioerr;
  }
  if (!reading && readOnly_) return ioerr;
  uint64_t offset = request.sector * sectorSize;
  for (const auto& s : request.data) {
    if (s.writable != reading) continue;
    uint8_t* p = memory.pointer(s.addr, s.len);
    if (p == nullptr) return ioerr;
    uint64_t length = static_cast<uint64_t>(s.len);
    if (reading ? !readFully(fd_, p, length, offset) : !writeFully(fd_, p, length, offset)) {
      return ioerr;
    }
    offset += length;
    if (reading) written += s.len;
  }
  return ok;
}

VirtioBlock::Status VirtioBlock::identify(const Parsed& request, const GuestMemory& memory,
                                          int64_t& written) {
  for (const auto& s : request.data) {
    if (!s.writable) continue;
    int64_t n = std::min<int64_t>(s.len, 20);
    uint8_t* p = memory.pointer(s.addr, n);
    if (p == nullptr) return ok;
    std::memset(p, 0, static_cast<size_t>(n));
    std::memcpy(p, serial_.data(), std::min<size_t>(serial_.size(), static_cast<size_t>(n)));
    written = n;
    return ok;
  }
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
