/*
 * Keeps a flash bank as a private memory copy backed by a file, and runs the guest's flash
 * commands on it. Writes step through mode_; program and erase change host_ first and then the
 * same range of the file. While the bank is in read-array mode and attached, the guest reads host_
 * through a mapping; in other modes the mapping is withdrawn so that reads trap and get the status
 * word. The methods ending in Locked expect lock_ to be held by their caller.
 */
#include "vmhelper/machine/flash_bank.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vmhelper/common/log.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using Kind = FlashBank::Mode::Kind;

constexpr uint64_t kStatusReady = 0x00800080;  // bit 7 in both 16-bit halves

// Writes all of [data, data + length) at offset; the errno of the failure.
std::expected<void, int> pwriteAll(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
  // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
  // just repeats the call.
  while (length > 0) {
    ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    data += n;
    length -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

std::expected<void, int> preadAll(int fd, uint8_t* data, uint64_t length) {
  uint64_t offset = 0;
  while (offset < length) {
    ssize_t n = pread(fd, data + offset, length - offset, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended early, which sets no errno, so EIO stands in for it.
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

MonitorResult<std::unique_ptr<FlashBank>> FlashBank::open(const std::string& path,
                                                          std::span<const uint8_t> tmpl) {
  // Whole blocks only: a template of 0x1000 bytes gives a bank of 0x40000. eraseLocked relies on
  // this to stay inside the memory.
  uint64_t size = alignUp(tmpl.size(), blockSize);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SysError("open " + path));
  struct stat st {};
  // If fstat fails the length is unknown, and the store is rebuilt from the template.
  bool reuse = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size;

  void* memory =
      size == 0 ? MAP_FAILED
                : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    // The error is taken before close, which may change errno. An empty template never reaches
    // mmap and is reported as EINVAL.
    int err = size == 0 ? EINVAL : errno;
    close(fd);
    return std::unexpected(SysError("mmap the variable store", err));
  }
  // From here the bank owns the descriptor and the memory, so each error return below releases
  // both through the destructor.
  std::unique_ptr<FlashBank> bank(new FlashBank(fd, size, static_cast<uint8_t*>(memory), path));
  if (reuse) {
    if (auto read = preadAll(fd, bank->host_, size); !read) {
      return std::unexpected(SysError("read " + path, read.error()));
    }
    return bank;
  }
  // A missing store, or one of another length (another template), is made
  // afresh: the guest's variables in it are gone either way.
  std::memset(bank->host_, 0xFF, size);
  std::memcpy(bank->host_, tmpl.data(), tmpl.size());
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return std::unexpected(SysError("write " + path));
  }
  if (auto written = pwriteAll(fd, bank->host_, size, 0); !written) {
    return std::unexpected(SysError("write " + path, written.error()));
  }
  if (fsync(fd) != 0) return std::unexpected(SysError("write " + path));
  return bank;
}

FlashBank::FlashBank(int fd, uint64_t size, uint8_t* host, std::string path)
    : fd_(fd), size_(size), host_(host), path_(std::move(path)) {}

FlashBank::~FlashBank() {
  munmap(host_, size_);
  close(fd_);
}

std::expected<void, HVError> FlashBank::attach(hv::Hypervisor& hv) {
  std::lock_guard lock(lock_);
  hv_ = &hv;
  // Set before the mapping is tried, so that after a failure a later switch to read-array mode can
  // try again.
  attached_ = true;
  if (!mapped_) {
    auto mapped = hv.vmMap(host_, Layout::flashVars, size_, hv::kMemoryRead);
    if (!mapped) return std::unexpected(HVError{"hv_vm_map flash", mapped.error()});
    mapped_ = true;
  }
  return {};
}

FlashBank::Mode FlashBank::mode() {
  std::lock_guard lock(lock_);
  return mode_;
}

bool FlashBank::mapped() {
  std::lock_guard lock(lock_);
  return mapped_;
}

uint64_t FlashBank::read(uint64_t offset, int size) {
  std::lock_guard lock(lock_);
  // Outside read-array mode the offset does not matter: each address answers the status.
  if (mode_.kind != Kind::kReadArray) return kStatusReady;
  // The offset is compared first, so that the subtraction cannot wrap below zero.
  if (offset > size_ || static_cast<uint64_t>(size) > size_ - offset) return 0;
  uint64_t value = 0;
  // Little-endian: starting from the highest address leaves the byte at offset lowest.
  for (int i = size - 1; i >= 0; --i) value = value << 8 | host_[offset + i];
  return value;
}

void FlashBank::write(uint64_t offset, int size, uint64_t value) {
  std::lock_guard lock(lock_);
  // Commands sit in the low byte, whatever the width of the write.
  uint8_t command = static_cast<uint8_t>(value);
  switch (mode_.kind) {
    case Kind::kReadArray:
    case Kind::kStatus:
      switch (command) {
        case 0x10:
        case 0x40:
          mode_ = {Kind::kExpectProgram};
          break;
        case 0x20:
        case 0x60:
          // The setup offset is kept because it, and not the confirm's offset, selects the block
          // to erase.
          mode_ = {Kind::kExpectConfirm, command, offset};
          break;
        case 0xE8:
          mode_ = {Kind::kBufferCount, 0, offset};
          break;
        case 0xFF:
          mode_ = {Kind::kReadArray};
          break;
        default:
          // Clear and read status, identifier and query commands alike answer
          // the status word.
          mode_ = {Kind::kStatus};
      }
      break;
    case Kind::kExpectProgram:
      storeLocked(offset, size, value);
      mode_ = {Kind::kStatus};
      break;
    case Kind::kExpectConfirm:
      // Only 0x20 followed by 0xD0 erases; other pairs just end in status mode.
      if (mode_.command == 0x20 && command == 0xD0) eraseLocked(mode_.address);
      // Block lock and unlock have nothing to protect here.
      mode_ = {Kind::kStatus};
      break;
    case Kind::kBufferCount:
      // The guest writes the count less one: 3 means four data writes. The mask bounds remaining
      // to 65536.
      mode_ = {Kind::kBufferData, 0, mode_.address, static_cast<int>(value & 0xFFFF) + 1};
      break;
    case Kind::kBufferData:
      if (mode_.remaining > 0) {
        storeLocked(offset, size, value);
        --mode_.remaining;
      } else {
        // The write after the last data word is the confirm; its value is not examined, as the
        // data is already stored.
        mode_ = {Kind::kStatus};
      }
      break;
  }
  // Runs after each command, under the same lock, so mode and mapping change together for other
  // callers.
  switchMappingLocked();
}

void FlashBank::storeLocked(uint64_t offset, int size, uint64_t value) {
  if (offset > size_ || static_cast<uint64_t>(size) > size_ - offset) return;
  for (int i = 0; i < size; ++i) host_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  persistLocked(offset, static_cast<uint64_t>(size));
}

void FlashBank::eraseLocked(uint64_t offset) {
  if (offset >= size_) return;
  // Rounds down to the block: 0x5FFFF gives 0x40000.
  uint64_t start = offset & ~(blockSize - 1);
  std::memset(host_ + start, 0xFF, blockSize);
  persistLocked(start, blockSize);
}

void FlashBank::persistLocked(uint64_t offset, uint64_t length) {
  if (auto written = pwriteAll(fd_, host_ + offset, length, offset); !written) {
    log(std::string("flash: writing the variable store: ") + std::strerror(written.error()));
  }
}

void FlashBank::switchMappingLocked() {
  bool readArray = mode_.kind == Kind::kReadArray;
  // Moves between two modes that both lack the mapping, such as status to program, need no
  // hypervisor call.
  if (!attached_ || readArray == mapped_) return;
  if (readArray) {
    auto mapped = hv_->vmMap(host_, Layout::flashVars, size_, hv::kMemoryRead);
    if (!mapped) {
      log("flash: " + HVError{"hv_vm_map flash", mapped.error()}.description());
      return;
    }
  } else {
    auto unmapped = hv_->vmUnmap(Layout::flashVars, size_);
    if (!unmapped) {
      log("flash: " + HVError{"hv_vm_unmap flash", unmapped.error()}.description());
      return;
    }
  }
  // Reached only on success; after a failure mapped_ still tells the real state, and the next
  // write tries again.
  mapped_ = readArray;
}

}  // namespace vz
