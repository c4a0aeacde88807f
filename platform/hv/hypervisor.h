// The hypervisor interface the own VM monitor runs on: one virtual machine per
// process with its guest-physical memory map, vCPUs with their register files,
// exits, virtual timer and forced exits, and an in-kernel GICv3.
//
//   hv::Hypervisor& hv = ...;                  // a backend (scripted.h)
//   hv.vmCreate(36);                            // guest-physical address bits
//   void* block = *hv.vmAllocate(0x200000);
//   hv.vmMap(block, 0x40000000, 0x200000, hv::kMemoryRead | hv::kMemoryWrite);
//   auto vcpu = hv.vcpuCreate();               // on the thread that runs it
//   hv.vcpuSetReg(vcpu->id, hv::Reg::kPC, entry);
//   while (hv.vcpuRun(vcpu->id)) { ... vcpu->exit->reason ... }
//
// Failures are the framework's 32-bit return codes, so the monitor reports
// them as it would report the platform's own. A backend that executes guest
// instructions and one that replays scripted exits sit behind the same calls;
// the monitor never knows which one it drives.
//
// Thread-safety: VM-wide calls may come from any thread. A vCPU is created,
// run, read and written on one thread, the one that created it; vcpusExit may
// be called from any thread to force that vCPU out of vcpuRun.
#ifndef PLATFORM_HV_HYPERVISOR_H_
#define PLATFORM_HV_HYPERVISOR_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace hv {

using Return = int32_t;
inline constexpr Return kSuccess = 0;
inline constexpr Return kError = static_cast<Return>(0xfae94001);
inline constexpr Return kBusy = static_cast<Return>(0xfae94002);
inline constexpr Return kBadArgument = static_cast<Return>(0xfae94003);
inline constexpr Return kNoResources = static_cast<Return>(0xfae94005);
inline constexpr Return kNoDevice = static_cast<Return>(0xfae94006);
inline constexpr Return kDenied = static_cast<Return>(0xfae94007);
inline constexpr Return kUnsupported = static_cast<Return>(0xfae9400f);

template <class T = void>
using Result = std::expected<T, Return>;

using MemoryFlags = uint64_t;
inline constexpr MemoryFlags kMemoryRead = 1;
inline constexpr MemoryFlags kMemoryWrite = 2;
inline constexpr MemoryFlags kMemoryExec = 4;

using VcpuId = uint64_t;

enum class ExitReason : uint32_t {
  kCanceled = 0,
  kException = 1,
  kVTimerActivated = 2,
  kUnknown = 3
};

// The exception part of an exit: the syndrome (ESR_EL2), the faulting virtual
// address and the intermediate physical address.
struct ExitException {
  uint64_t syndrome = 0;
  uint64_t virtualAddress = 0;
  uint64_t physicalAddress = 0;
};

struct VcpuExit {
  ExitReason reason = ExitReason::kUnknown;
  ExitException exception;
};

// General registers: X0 to X30 are 0 to 30.
enum class Reg : uint32_t { kX0 = 0, kX30 = 30, kPC = 31, kFPCR, kFPSR, kCPSR };
inline constexpr Reg X(unsigned n) { return static_cast<Reg>(n); }

// System registers, encoded as op0:op1:CRn:CRm:op2 the way MRS names them.
enum class SysReg : uint16_t {
  kMPIDR_EL1 = 0xc005,
  kID_AA64PFR0_EL1 = 0xc020,
  kSCTLR_EL1 = 0xc080,
};

enum class GicIntid : uint32_t {
  kMaintenance = 0,
  kEL2PhysicalTimer = 1,
  kEL1VirtualTimer = 2,
  kEL1PhysicalTimer = 3
};

struct GicConfig {
  uint64_t distributorBase = 0;
  uint64_t redistributorBase = 0;
};

struct SpiRange {
  uint32_t first = 0;
  uint32_t count = 0;
};

// What vcpuCreate yields: the handle and the exit record that each vcpuRun
// fills. The record lives until the vCPU is destroyed.
struct CreatedVcpu {
  VcpuId id = 0;
  const VcpuExit* exit = nullptr;
};

class Hypervisor {
 public:
  virtual ~Hypervisor() = default;

  // Creates the VM with guest-physical addresses of ipaBits bits.
  virtual Result<> vmCreate(uint32_t ipaBits) = 0;
  virtual Result<> vmDestroy() = 0;
  virtual Result<uint32_t> vmMaxVcpuCount() = 0;
  // The largest guest-physical address size the host supports, in bits.
  virtual Result<uint32_t> vmIPASize() = 0;

  // Page-aligned, zero-filled host memory the guest may be given. It is
  // shared memory, so its pages can be mapped at a second host address as
  // well (which is how guest RAM becomes one host range).
  virtual Result<void*> vmAllocate(size_t size) = 0;
  virtual Result<> vmDeallocate(void* address, size_t size) = 0;
  virtual Result<> vmMap(void* host, uint64_t ipa, size_t size, MemoryFlags flags) = 0;
  virtual Result<> vmUnmap(uint64_t ipa, size_t size) = 0;

  // REQUIRES (all vcpu calls but vcpusExit): the calling thread created id.
  virtual Result<CreatedVcpu> vcpuCreate() = 0;
  virtual Result<> vcpuDestroy(VcpuId id) = 0;
  // Runs guest code until an exit, which the vCPU's exit record describes.
  virtual Result<> vcpuRun(VcpuId id) = 0;
  virtual Result<uint64_t> vcpuGetReg(VcpuId id, Reg reg) = 0;
  virtual Result<> vcpuSetReg(VcpuId id, Reg reg, uint64_t value) = 0;
  virtual Result<uint64_t> vcpuGetSysReg(VcpuId id, SysReg reg) = 0;
  virtual Result<> vcpuSetSysReg(VcpuId id, SysReg reg, uint64_t value) = 0;
  virtual Result<> vcpuSetVtimerMask(VcpuId id, bool masked) = 0;
  // The guest's virtual counter reads the physical counter less offset. The
  // physical counter is the host's absolute time: the steady clock, in
  // nanoseconds.
  virtual Result<> vcpuSetVtimerOffset(VcpuId id, uint64_t offset) = 0;
  // Makes each listed vCPU leave vcpuRun with kCanceled (at once when it is in
  // the guest, else at its next run).
  virtual Result<> vcpusExit(std::span<const VcpuId> ids) = 0;

  virtual Result<size_t> gicDistributorSize() = 0;
  virtual Result<size_t> gicDistributorBaseAlignment() = 0;
  virtual Result<size_t> gicRedistributorSize() = 0;
  virtual Result<size_t> gicRedistributorBaseAlignment() = 0;
  virtual Result<> gicCreate(const GicConfig& config) = 0;
  virtual Result<uint32_t> gicIntid(GicIntid which) = 0;
  virtual Result<SpiRange> gicSpiRange() = 0;
  virtual Result<> gicSetSpi(uint32_t intid, bool level) = 0;
};

}  // namespace hv

#endif  // PLATFORM_HV_HYPERVISOR_H_
