// A hypervisor backend that replays scripted guest exits, for tests of the
// monitor: each vCPU, found by the MPIDR_EL1 the monitor gives it, reports
// the exits of its script one run at a time, and the backend records what the
// monitor did in between (registers, timer mask, memory map, interrupt levels).
//
//   hv::ScriptedHypervisor hv;
//   hv.script(0, {hv::Step::hvc(0x84000000)});      // vCPU with MPIDR 0
//   ... start the monitor's vCPU 0 ...
//   auto runs = hv.waitRuns(0, 2, 10s);              // entry, then after the HVC
//   EXPECT_EQ(runs->at(1).regs.at(hv::X(0)), 0x10000);
//
// A vCPU whose script is used up blocks in vcpuRun until more steps arrive or
// vcpusExit forces it out, as a guest busy in a loop would. failNext makes
// calls fail with a chosen code, for the monitor's error paths. Memory is real:
// vmAllocate hands out shared anonymous memory, and the guest map is recorded.
//
// Thread-safety: every method may be called from any thread.
#ifndef PLATFORM_HV_SCRIPTED_H_
#define PLATFORM_HV_SCRIPTED_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hv/hypervisor.h"

namespace hv {

// One exit of a script, with the registers the guest set before it.
struct Step {
  VcpuExit exit;
  std::vector<std::pair<Reg, uint64_t>> set;

  // Exception exits, built from the syndrome fields the architecture defines.
  static Step exception(uint64_t syndrome, uint64_t physicalAddress = 0);
  static Step wfi();
  static Step hvc(uint64_t x0, uint64_t x1 = 0, uint64_t x2 = 0, uint64_t x3 = 0);
  static Step smc(uint64_t x0, uint64_t x1 = 0, uint64_t x2 = 0, uint64_t x3 = 0);
  // A trapped MSR (write) or MRS (read) of the register op0:op1:CRn:CRm:op2
  // through register rt.
  static Step sysReg(bool read, unsigned op0, unsigned op1, unsigned crn, unsigned crm,
                     unsigned op2, unsigned rt);
  // A data abort with a valid syndrome: a load into (or store from) register
  // srt of size bytes (1, 2, 4 or 8) at address.
  struct Access {
    uint64_t address = 0;
    unsigned size = 4;
    unsigned srt = 0;
    bool write = false;
    bool signExtend = false;  // SSE
    bool sixtyFour = false;   // SF
  };
  static Step mmio(const Access& access);
  static Step mmioRead(uint64_t address, unsigned size, unsigned srt);
  static Step mmioWrite(uint64_t address, unsigned size, unsigned srt, uint64_t value);
  static Step abortWithoutSyndrome(uint64_t address);
  static Step vtimer();
  static Step canceled();
  static Step unknown();

  Step& with(Reg reg, uint64_t value) {
    set.emplace_back(reg, value);
    return *this;
  }
};

// The state of a vCPU as a run call found it: what the monitor left there
// after the previous exit.
struct RunRecord {
  std::map<Reg, uint64_t> regs;
  std::map<SysReg, uint64_t> sysRegs;
  bool vtimerMasked = false;
  uint64_t vtimerOffset = 0;

  uint64_t reg(Reg r) const {
    auto it = regs.find(r);
    return it == regs.end() ? 0 : it->second;
  }
};

struct Mapping {
  uint64_t ipa = 0;
  uint64_t size = 0;
  void* host = nullptr;
  MemoryFlags flags = 0;
};

enum class Call {
  kVmCreate,
  kVmMaxVcpuCount,
  kVmIPASize,
  kVmAllocate,
  kVmMap,
  kVmUnmap,
  kVcpuCreate,
  kVcpuRun,
  kVcpuGetSysReg,
  kVcpuSetSysReg,
  kGicSizes,
  kGicCreate,
  kGicIntid,
  kGicSpiRange,
};

class ScriptedHypervisor final : public Hypervisor {
 public:
  struct Options {
    size_t distributorSize = 0x10000;
    size_t distributorAlignment = 0x10000;
    size_t redistributorSize = 0x20000;
    size_t redistributorAlignment = 0x20000;
    uint32_t virtualTimerIntid = 27;
    uint32_t physicalTimerIntid = 30;
    SpiRange spis{32, 988};
    uint32_t maxVcpus = 64;
    uint32_t maxIPABits = 36;
    // ID_AA64PFR0_EL1 as a new vCPU reads it; the GIC field is bits 27:24.
    uint64_t pfr0 = 0x0000000001000011;
    // Writes to ID_AA64PFR0_EL1 succeed but do not change it.
    bool pfr0ReadOnly = false;
  };

  ScriptedHypervisor();
  explicit ScriptedHypervisor(Options options);
  ~ScriptedHypervisor() override;

  // Appends steps to the script of the vCPU whose MPIDR_EL1 is mpidr.
  void script(uint64_t mpidr, std::vector<Step> steps);
  // The next `times` calls of the kind fail with code.
  void failNext(Call call, Return code, int times = 1);

  // The run records of the vCPU with this MPIDR once it has entered vcpuRun at
  // least n times; nothing when that did not happen within timeout.
  std::optional<std::vector<RunRecord>> waitRuns(uint64_t mpidr, size_t n,
                                                 std::chrono::milliseconds timeout) const;
  std::vector<RunRecord> runs(uint64_t mpidr) const;
  // How many vCPUs exist now (created and not destroyed).
  size_t liveVcpus() const;
  bool waitLiveVcpus(size_t n, std::chrono::milliseconds timeout) const;

  std::vector<Mapping> mappings() const;
  // Every map and unmap call that succeeded, in order: "map 0x... 0x... rwx" and
  // "unmap 0x... 0x...", addresses and sizes in hexadecimal.
  std::vector<std::string> memoryCalls() const;
  size_t liveAllocations() const;

  // The address size the VM was created with; nothing before vmCreate.
  std::optional<uint32_t> createdIPABits() const;
  int vmDestroyCalls() const;
  // Runs at the start of every vmDestroy, on the caller's thread: a look at
  // what else has happened by the time the monitor releases the VM.
  void onVmDestroy(std::function<void()> hook);

  std::optional<GicConfig> gic() const;
  bool spiLevel(uint32_t intid) const;
  // Every gicSetSpi call: the INTID and the level.
  std::vector<std::pair<uint32_t, bool>> spiHistory() const;

  // Hypervisor.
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
  struct Vcpu {
    VcpuId id = 0;
    std::thread::id owner;
    VcpuExit exit;
    std::map<Reg, uint64_t> regs;
    std::map<SysReg, uint64_t> sysRegs;
    bool vtimerMasked = false;
    uint64_t vtimerOffset = 0;
    bool exitRequested = false;
  };
  struct Script {
    std::deque<Step> steps;
    std::vector<RunRecord> runs;
  };

  // Pops the next failure injected for call, when there is one.
  std::optional<Return> injectedLocked(Call call);
  // The vCPU id names, when the calling thread owns it.
  Result<Vcpu*> ownedLocked(VcpuId id);

  const Options options_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<Call, std::deque<Return>> failures_;
  std::map<VcpuId, Vcpu> vcpus_;
  VcpuId nextId_ = 1;
  std::map<uint64_t, Script> scripts_;
  std::map<void*, size_t> allocations_;
  std::map<uint64_t, Mapping> mappings_;
  std::vector<std::string> memoryCalls_;
  std::optional<GicConfig> gic_;
  std::optional<uint32_t> createdIPABits_;
  int vmDestroyCalls_ = 0;
  std::function<void()> onVmDestroy_;  // guarded by mu_
  std::map<uint32_t, bool> spiLevels_;
  std::vector<std::pair<uint32_t, bool>> spiHistory_;
};

}  // namespace hv

#endif  // PLATFORM_HV_SCRIPTED_H_
