// The guest's RAM: one host range that devices address directly, assembled
// from 2 MiB hypervisor allocations so that any whole block the guest reports
// free can be given back to the host and replaced by fresh zeroed memory.
//
//   auto memory = GuestMemory::create(hv, Layout::ram, 512 << 20);
//   if (!memory) return std::unexpected(memory.error());
//   (*memory)->map();                                  // into the guest at base
//   auto word = (*memory)->load<uint32_t>(gpa);        // nothing outside RAM
//   (*memory)->discard(gpa, length);                   // the balloon's free reports
//
// Thread-safety: RAM has no lock, as the guest's own memory has none: vCPU
// threads and device workers read and write it concurrently. pointer, load,
// store and contains touch only immutable fields; discard may run on any one
// thread at a time (the balloon's worker); setLost before the guest runs.
#ifndef VMHELPER_MONITOR_GUEST_MEMORY_H_
#define VMHELPER_MONITOR_GUEST_MEMORY_H_

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/hv/hypervisor.h"
#include "vmhelper/monitor/vmm_error.h"

namespace vz {

class GuestMemory {
 public:
  static constexpr uint64_t block = 0x200000;

  // Reserves size bytes of host address space and fills it block by block.
  static MonitorResult<std::unique_ptr<GuestMemory>> create(hv::Hypervisor& hv, uint64_t base,
                                                            uint64_t size);
  ~GuestMemory();
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Maps all of RAM into the guest at base, readable, writable and executable.
  std::expected<void, HVError> map();

  uint64_t base() const { return base_; }
  uint64_t size() const { return size_; }
  uint8_t* host() const { return host_; }

  bool contains(uint64_t address) const { return address >= base_ && address - base_ < size_; }

  // The host address of [address, address + length) when all of it is RAM.
  uint8_t* pointer(uint64_t address, int64_t length) const;

  // Unaligned little-endian access; loads outside RAM give nothing and stores
  // there do nothing.
  template <std::unsigned_integral T>
  std::optional<T> load(uint64_t address) const {
    const uint8_t* p = pointer(address, sizeof(T));
    if (p == nullptr) return std::nullopt;
    T value;
    std::memcpy(&value, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }
  template <std::unsigned_integral T>
  void store(uint64_t address, T value) const {
    uint8_t* p = pointer(address, sizeof(T));
    if (p == nullptr) return;
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::memcpy(p, &value, sizeof(T));
  }

  // Gives back the whole blocks inside [address, address + length); true when
  // it did. The guest reads zeros there afterwards.
  bool discard(uint64_t address, uint64_t length);

  // Called with the reason when a given-back range cannot be mapped into the
  // guest again; the machine ends on it.
  void setLost(std::function<void(const std::string&)> lost) { lost_ = std::move(lost); }

 private:
  GuestMemory(hv::Hypervisor& hv, uint64_t base, uint64_t size, uint8_t* host);
  // A fresh hypervisor block of length bytes mapped over the host range at
  // offset; the failure's reason otherwise.
  std::expected<void, std::string> replaceBlock(uint64_t offset, uint64_t length);
  void logGiveBackFailure(const std::string& reason);

  hv::Hypervisor& hv_;
  const uint64_t base_;
  const uint64_t size_;
  uint8_t* const host_;
  std::function<void(const std::string&)> lost_ = [](const std::string&) {};
  std::mutex failLock_;
  bool failed_ = false;  // guarded by failLock_
};

}  // namespace vz

#endif  // VMHELPER_MONITOR_GUEST_MEMORY_H_
