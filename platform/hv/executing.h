// A hypervisor backend that executes AArch64 guest code in a CPU emulator, for
// hosts without hardware virtualization of AArch64 guests. Guest RAM and flash
// are host memory mapped into the emulator; every guest-physical address that
// is not mapped memory belongs to the monitor, and an access there leaves
// vcpuRun as a data abort with a valid syndrome, as the hardware reports it.
// HVC, SMC, WFI and system registers the emulator does not model leave as
// their exception classes. The guest's own exceptions (SVC, BRK, aborts of
// its page tables, undefined instructions, anything at EL0) are taken to its
// vector table with the architecture's ESR, FAR, ELR and SPSR, as they are on
// the hardware, and never leave vcpuRun. With the guest's MMU on, addresses
// are translated by its own page tables before the map sees them.
//
// The GICv3 and the generic timer's interrupts, which the hardware would
// provide, are the backend's own (gicv3.h): the guest's accesses to the
// distributor and redistributors and to the CPU interface's registers never
// leave vcpuRun, the timers raise their PPIs, and an interrupt the CPU can
// take is entered between blocks of guest code, as the architecture enters
// an IRQ exception at EL1.
//
//   hv::ExecutingHypervisor hv;
//   hv.vmCreate(36);
//   ... the same calls as any backend (hypervisor.h) ...
//
// How a device access completes: the access waits inside the emulator while
// the monitor handles the exit. The syndrome names X0 as the transfer register
// whatever register the instruction uses; until the next run, X0 reads as the
// value stored and a write to X0 is the value loaded, which the instruction
// then places in its own register with its own extension. An 8-byte access
// reaches the monitor once, whole, as the hardware reports it (the device
// ranges are widened past the emulator's 4-byte default). Advancing PC past
// the access completes it; running again without doing so retries it
// (against memory, when the address has become mapped in between).
//
// The generic timer's counters count the host's absolute time (hypervisor.h)
// at 1 GHz, as CNTFRQ_EL0 reads; the virtual counter and its timer run the
// offset the monitor sets behind the physical one.
//
// The emulator library must be the release emulator_internals.h checks for:
// vmCreate and vcpuCreate fail with kUnsupported on another.
//
// Code the guest writes runs anew once the guest invalidates it as the
// architecture asks (IC IVAU, IC IALLU, IC IALLUIS), on every vCPU; the
// emulator alone misses stores over code it has translated.
//
// Limits: each vCPU has its own emulator instance, so exclusive accesses are
// not atomic between vCPUs.
//
// Thread-safety: as hypervisor.h. Each vCPU runs the emulator on a thread of
// its own, handed the guest in turn with the thread that calls vcpuRun.
#ifndef PLATFORM_HV_EXECUTING_H_
#define PLATFORM_HV_EXECUTING_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/hv/gicv3.h"
#include "platform/hv/hypervisor.h"

namespace hv {

class ExecutingHypervisor final : public Hypervisor {
 public:
  struct Options {
    uint32_t maxVcpus = 8;
    uint32_t maxIPABits = 40;
  };

  ExecutingHypervisor();
  explicit ExecutingHypervisor(Options options);
  ~ExecutingHypervisor() override;

  ExecutingHypervisor(const ExecutingHypervisor&) = delete;
  ExecutingHypervisor& operator=(const ExecutingHypervisor&) = delete;

  // The level an SPI was last driven to.
  bool spiLevel(uint32_t intid) const;
  // The guest instructions every vCPU, live or destroyed, has run so far
  // (whole blocks of them, as the emulator enters them).
  uint64_t guestInstructions() const;

  Result<> vmCreate(uint32_t ipaBits) override;
  Result<> vmDestroy() override;
  Result<uint32_t> vmMaxVcpuCount() override;
  Result<uint32_t> vmIPASize() override;
  Result<void*> vmAllocate(size_t size) override;
  Result<> vmDeallocate(void* address, size_t size) override;
  Result<> vmMap(void* host, uint64_t ipa, size_t size, MemoryFlags flags) override;
  Result<> vmUnmap(uint64_t ipa, size_t size) override;
  Result<CreatedVcpu> vcpuCreate() override;
  Result<> vcpuDestroy(VcpuId id) override;
  Result<> vcpuRun(VcpuId id) override;
  Result<uint64_t> vcpuGetReg(VcpuId id, Reg reg) override;
  Result<> vcpuSetReg(VcpuId id, Reg reg, uint64_t value) override;
  Result<uint64_t> vcpuGetSysReg(VcpuId id, SysReg reg) override;
  Result<> vcpuSetSysReg(VcpuId id, SysReg reg, uint64_t value) override;
  Result<> vcpuSetVtimerMask(VcpuId id, bool masked) override;
  Result<> vcpuSetVtimerOffset(VcpuId id, uint64_t offset) override;
  Result<> vcpusExit(std::span<const VcpuId> ids) override;
  Result<size_t> gicDistributorSize() override;
  Result<size_t> gicDistributorBaseAlignment() override;
  Result<size_t> gicRedistributorSize() override;
  Result<size_t> gicRedistributorBaseAlignment() override;
  Result<> gicCreate(const GicConfig& config) override;
  Result<uint32_t> gicIntid(GicIntid which) override;
  Result<SpiRange> gicSpiRange() override;
  Result<> gicSetSpi(uint32_t intid, bool level) override;

 private:
  struct Vcpu;
  struct MemoryMap;

  Result<Vcpu*> owned(VcpuId id);
  // Tells every vCPU but `from` that the guest has invalidated its code at
  // [first, first + second) of guest physical memory, or all of it.
  void markCodeStale(const Vcpu* from, std::optional<std::pair<uint64_t, uint64_t>> range);
  // The guest map as it stands, and its generation (bumped on each change).
  std::shared_ptr<const MemoryMap> memoryMap() const;

  const Options options_;
  mutable std::mutex mu_;
  std::optional<uint32_t> ipaBits_;
  struct Allocation {
    size_t size = 0;
    int fd = -1;
  };
  std::map<void*, Allocation> allocations_;
  std::shared_ptr<const MemoryMap> map_;
  std::map<VcpuId, std::unique_ptr<Vcpu>> vcpus_;
  VcpuId nextId_ = 1;
  std::unique_ptr<Gicv3> gic_;
  std::map<uint32_t, bool> spiLevels_;
  uint64_t retiredInstructions_ = 0;
};

}  // namespace hv

#endif  // PLATFORM_HV_EXECUTING_H_
