/*
 * Guest RAM is one host address range reserved up front, into which replaceBlock places hypervisor
 * memory block by block. create() fills the range, map() shows it to the guest, and discard()
 * later takes blocks out of the guest, swaps their pages and maps them in again. host_ stays the
 * same throughout, so addresses from pointer() remain valid across a discard, though the contents
 * behind them may change.
 */
#include "vmhelper/monitor/guest_memory.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cerrno>

#include "vmhelper/common/log.h"

namespace vz {

MonitorResult<std::unique_ptr<GuestMemory>> GuestMemory::create(hv::Hypervisor& hv, uint64_t base,
                                                                uint64_t size) {
  // PROT_NONE with MAP_NORESERVE claims only addresses; the usable pages arrive with the blocks
  // placed over it.
  void* reserved =
      mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED || reserved == nullptr) {
    int code = reserved == MAP_FAILED ? errno : 0;
    return std::unexpected(VMMError{
        fmt::format("reserving {} MiB of address space for guest memory: mach_vm_allocate {}",
                    size / 1048576, code)});
  }
  // From here the object owns the reservation, so an early return below unmaps the range along
  // with the blocks already placed.
  std::unique_ptr<GuestMemory> memory(
      new GuestMemory(hv, base, size, static_cast<uint8_t*>(reserved)));
  // The last block may be short: 5 MiB is filled as 2, 2 and 1 MiB.
  for (uint64_t offset = 0; offset < size; offset += block) {
    auto filled = memory->replaceBlock(offset, std::min(block, size - offset));
    if (!filled) {
      return std::unexpected(VMMError{"allocating guest memory: " + filled.error()});
    }
  }
  return memory;
}

GuestMemory::GuestMemory(hv::Hypervisor& hv, uint64_t base, uint64_t size, uint8_t* host)
    : hv_(hv), base_(base), size_(size), host_(host) {}

GuestMemory::~GuestMemory() { munmap(host_, size_); }

std::expected<void, std::string> GuestMemory::replaceBlock(uint64_t offset, uint64_t length) {
  auto fresh = hv_.vmAllocate(length);
  if (!fresh || *fresh == nullptr) return std::unexpected("hv_vm_allocate");
  // The block's pages are shared memory: a zero-length remap makes a second
  // mapping of the same pages over the reservation, after which the block's
  // own mapping can go and only the one inside RAM's range is left.
  void* placed = mremap(*fresh, 0, length, MREMAP_MAYMOVE | MREMAP_FIXED, host_ + offset);
  if (placed == MAP_FAILED) {
    // errno is saved first, since the deallocation could overwrite it.
    int code = errno;
    (void)hv_.vmDeallocate(*fresh, length);
    return std::unexpected(fmt::format("mach_vm_remap {}", code));
  }
  (void)hv_.vmDeallocate(*fresh, length);
  return {};
}

std::expected<void, HVError> GuestMemory::map() {
  auto mapped =
      hv_.vmMap(host_, base_, size_, hv::kMemoryRead | hv::kMemoryWrite | hv::kMemoryExec);
  if (!mapped) return std::unexpected(HVError{"hv_vm_map RAM", mapped.error()});
  return {};
}

uint8_t* GuestMemory::pointer(uint64_t address, int64_t length) const {
  if (length < 0 || address < base_) return nullptr;
  uint64_t offset = address - base_;
  // Comparing with the space left avoids an address + length that could wrap. With 4 bytes left, a
  // length of 8 gives null; a length of 0 exactly at the end is accepted.
  if (offset > size_ || static_cast<uint64_t>(length) > size_ - offset) return nullptr;
  return host_ + offset;
}

bool GuestMemory::discard(uint64_t address, uint64_t length) {
  // The first bound keeps the rounding up below from wrapping past 2^64, the second keeps address
  // + length from it.
  if (address >= 0xFFFFFFFFFFE00000ull || length > UINT64_MAX - address) return false;
  // The start rounds up and the end down, so partly covered blocks stay untouched: 0x500000 bytes
  // at 0x40100000 become 0x40200000 to 0x40600000, two blocks.
  uint64_t first = (address + block - 1) & ~(block - 1);
  uint64_t end = (address + length) & ~(block - 1);
  if (first >= end) return false;
  if (first < base_ || first - base_ >= size_ || end - base_ > size_) return false;
  uint64_t bytes = end - first;

  // The guest's mapping goes before the pages are swapped, and the vmMap below then picks up the
  // new ones.
  auto unmapped = hv_.vmUnmap(first, bytes);
  if (!unmapped) {
    logGiveBackFailure(fmt::format("hv_vm_unmap of {} bytes at 0x{:x}: {}", bytes, first,
                                   HVError{"unmap", unmapped.error()}.description()));
    return false;
  }
  std::string failure;
  for (uint64_t at = first; at < end; at += block) {
    auto replaced = replaceBlock(at - base_, block);
    if (!replaced) {
      failure = replaced.error();
      break;
    }
  }
  // This runs even after a failed replacement, because the range is out of the guest by now and
  // must return. Only a failure here is reported through lost_.
  auto remapped = hv_.vmMap(host_ + (first - base_), first, bytes,
                            hv::kMemoryRead | hv::kMemoryWrite | hv::kMemoryExec);
  if (!remapped) {
    lost_(fmt::format("guest memory at 0x{:x} could not be mapped back after it was given back: {}",
                      first, HVError{"hv_vm_map", remapped.error()}.description()));
    return false;
  }
  if (!failure.empty()) {
    logGiveBackFailure(fmt::format("giving back {} bytes at 0x{:x} ({})", bytes, first, failure));
    return false;
  }
  return true;
}

// Only the first failure is logged, and the inner scope releases failLock_ before the log call.
void GuestMemory::logGiveBackFailure(const std::string& reason) {
  {
    std::lock_guard lock(failLock_);
    if (failed_) return;
    failed_ = true;
  }
  log("memory: could not give back a block the guest reported free: " + reason);
}

}  // namespace vz
