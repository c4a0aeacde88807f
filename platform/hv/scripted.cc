/*
 * Replays guest exits from scripts keyed by MPIDR and records what the caller did between them.
 * The Step builders encode exits as ESR_EL2 syndromes; script queues them, and vcpuRun snapshots
 * the vCPU's registers, waits for a step or a forced exit, and publishes the outcome in the vCPU's
 * exit record. One mutex guards the bookkeeping, and one condition variable announces new steps,
 * new runs, and vCPUs that come or go. Methods ending in Locked need that mutex held by the
 * caller.
 */
#include "platform/hv/scripted.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace hv {
namespace {

constexpr uint64_t kIL = 1ull << 25;  // 32-bit instruction

// The exception class fills bits 31:26 of the syndrome: ec(0x16), an HVC, gives 0x5a000000.
uint64_t ec(uint64_t cls) { return cls << 26 | kIL; }

std::string hex(uint64_t v) {
  // Room for "0x", 16 digits and the terminator, 19 bytes in all.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string flagText(MemoryFlags f) {
  std::string s;
  s += (f & kMemoryRead) ? 'r' : '-';
  s += (f & kMemoryWrite) ? 'w' : '-';
  s += (f & kMemoryExec) ? 'x' : '-';
  return s;
}

}  // namespace

Step Step::exception(uint64_t syndrome, uint64_t physicalAddress) {
  Step s;
  s.exit.reason = ExitReason::kException;
  s.exit.exception.syndrome = syndrome;
  s.exit.exception.physicalAddress = physicalAddress;
  // Both addresses are the same, as for a guest running with an identity mapping.
  s.exit.exception.virtualAddress = physicalAddress;
  return s;
}

Step Step::wfi() { return exception(ec(0x01)); }

// The arguments travel as registers the guest set, which vcpuRun copies into the vCPU as it
// delivers the exit. All four are written, so an argument left out puts 0 in its register.
Step Step::hvc(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3) {
  return exception(ec(0x16)).with(X(0), x0).with(X(1), x1).with(X(2), x2).with(X(3), x3);
}

Step Step::smc(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3) {
  return exception(ec(0x17)).with(X(0), x0).with(X(1), x1).with(X(2), x2).with(X(3), x3);
}

Step Step::sysReg(bool read, unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2,
                  unsigned rt) {
  // The fields do not sit in argument order: op2 lies above op1, and rt lies between CRn and CRm.
  // The masks keep an oversized value out of the neighbouring field. A read of MPIDR_EL1 (3, 0, 0,
  // 0, 5) into X2 gives 0x300000 | 0xa0000 | 0x40 | 1 = 0x3a0041.
  uint64_t iss = (uint64_t{op0} & 3) << 20 | (uint64_t{op2} & 7) << 17 | (uint64_t{op1} & 7) << 14 |
                 (uint64_t{crn} & 15) << 10 | (uint64_t{rt} & 31) << 5 | (uint64_t{crm} & 15) << 1 |
                 (read ? 1 : 0);
  return exception(ec(0x18) | iss);
}

Step Step::mmio(const Access& a) {
  // The size field is the base-2 logarithm of the byte count; a size other than 1, 2 or 4 is
  // encoded as 8 bytes.
  uint64_t sas = a.size == 1 ? 0 : a.size == 2 ? 1 : a.size == 4 ? 2 : 3;
  // Bit 24 declares the access fields below it valid. A 4-byte mmioWrite from register 3 gives
  // 0x1000000 | 0x800000 | 0x30000 | 0x8000 | 0x40 = 0x1838040.
  uint64_t iss = 1ull << 24 | sas << 22 | (a.signExtend ? 1ull << 21 : 0) |
                 (uint64_t{a.srt} & 31) << 16 | (a.sixtyFour ? 1ull << 15 : 0) |
                 (a.write ? 1ull << 6 : 0);
  return exception(ec(0x24) | iss, a.address);
}

Step Step::mmioRead(uint64_t address, unsigned size, unsigned srt) {
  return mmio({.address = address, .size = size, .srt = srt, .sixtyFour = true});
}

Step Step::mmioWrite(uint64_t address, unsigned size, unsigned srt, uint64_t value) {
  Step s = mmio({.address = address, .size = size, .srt = srt, .write = true, .sixtyFour = true});
  // As a data register 31 means the zero register, but Reg 31 is kPC, so setting it would move the
  // program counter. The value is ignored in that case.
  if (srt != 31) s.with(X(srt), value);
  return s;
}

// With bit 24 clear, the syndrome tells the monitor neither the access size nor the register.
Step Step::abortWithoutSyndrome(uint64_t address) { return exception(ec(0x24), address); }

Step Step::vtimer() {
  Step s;
  s.exit.reason = ExitReason::kVTimerActivated;
  return s;
}

Step Step::canceled() {
  Step s;
  s.exit.reason = ExitReason::kCanceled;
  return s;
}

Step Step::unknown() {
  Step s;
  s.exit.reason = ExitReason::kUnknown;
  return s;
}

ScriptedHypervisor::ScriptedHypervisor() : ScriptedHypervisor(Options{}) {}
ScriptedHypervisor::ScriptedHypervisor(Options options) : options_(options) {}

ScriptedHypervisor::~ScriptedHypervisor() {
  // Releases whatever was not deallocated, so pointers from vmAllocate must not be used after the
  // backend is gone.
  for (auto& [address, size] : allocations_) munmap(address, size);
}

void ScriptedHypervisor::script(uint64_t mpidr, std::vector<Step> steps) {
  std::lock_guard lock(mu_);
  // The script may come before its vCPU: the entry is made here, and vcpuRun finds it later by
  // MPIDR. Steps go behind those still queued.
  auto& s = scripts_[mpidr].steps;
  std::move(steps.begin(), steps.end(), std::back_inserter(s));
  // Wakes a vcpuRun that is blocked on a used-up script.
  changed_.notify_all();
}

void ScriptedHypervisor::failNext(Call call, Return code, int times) {
  std::lock_guard lock(mu_);
  // Codes queue up behind earlier ones for the same call, so two failNext calls with different
  // codes fail in that order.
  for (int i = 0; i < times; ++i) failures_[call].push_back(code);
}

std::optional<std::vector<RunRecord>> ScriptedHypervisor::waitRuns(
    uint64_t mpidr, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // An entry counts as soon as vcpuRun records it, even while that run is still blocked. Runs
  // refused by an injected failure are not counted.
  bool ok = changed_.wait_for(lock, timeout, [&] {
    auto it = scripts_.find(mpidr);
    return it != scripts_.end() && it->second.runs.size() >= n;
  });
  if (!ok) return std::nullopt;
  // The lock is held again after the wait, so the entry the predicate found is still there. The
  // whole history is returned, which may be longer than n.
  return scripts_.at(mpidr).runs;
}

std::vector<RunRecord> ScriptedHypervisor::runs(uint64_t mpidr) const {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(mpidr);
  return it == scripts_.end() ? std::vector<RunRecord>{} : it->second.runs;
}

size_t ScriptedHypervisor::liveVcpus() const {
  std::lock_guard lock(mu_);
  return vcpus_.size();
}

bool ScriptedHypervisor::waitLiveVcpus(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Waits for exactly n, so it serves both for vCPUs starting up and, with 0, for all of them
  // being destroyed.
  return changed_.wait_for(lock, timeout, [&] { return vcpus_.size() == n; });
}

std::vector<Mapping> ScriptedHypervisor::mappings() const {
  std::lock_guard lock(mu_);
  std::vector<Mapping> out;
  // The map is keyed by guest address, so the list comes out in ascending order.
  for (auto& [ipa, m] : mappings_) out.push_back(m);
  return out;
}

std::vector<std::string> ScriptedHypervisor::memoryCalls() const {
  std::lock_guard lock(mu_);
  return memoryCalls_;
}

size_t ScriptedHypervisor::liveAllocations() const {
  std::lock_guard lock(mu_);
  return allocations_.size();
}

std::optional<GicConfig> ScriptedHypervisor::gic() const {
  std::lock_guard lock(mu_);
  return gic_;
}

bool ScriptedHypervisor::spiLevel(uint32_t intid) const {
  std::lock_guard lock(mu_);
  auto it = spiLevels_.find(intid);
  // An INTID that was never set reads as low.
  return it != spiLevels_.end() && it->second;
}

std::vector<std::pair<uint32_t, bool>> ScriptedHypervisor::spiHistory() const {
  std::lock_guard lock(mu_);
  return spiHistory_;
}

// Each queued code is used up by one call; with none left, the call goes on as normal.
std::optional<Return> ScriptedHypervisor::injectedLocked(Call call) {
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  Return code = it->second.front();
  it->second.pop_front();
  return code;
}

// Fails with kBadArgument for an id that does not exist and kDenied for a caller on the wrong
// thread. The pointer leads into vcpus_ and holds until that vCPU is destroyed.
Result<ScriptedHypervisor::Vcpu*> ScriptedHypervisor::ownedLocked(VcpuId id) {
  auto it = vcpus_.find(id);
  if (it == vcpus_.end()) return std::unexpected(kBadArgument);
  // The platform ties a vCPU to the thread that created it; a monitor that
  // touches one from elsewhere is wrong, so the replay refuses it as well.
  if (it->second.owner != std::this_thread::get_id()) return std::unexpected(kDenied);
  return &it->second;
}

Result<> ScriptedHypervisor::vmCreate(uint32_t ipaBits) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmCreate)) return std::unexpected(*code);
  if (ipaBits > options_.maxIPABits) return std::unexpected(kBadArgument);
  // Set only on success, so a refused create leaves createdIPABits as it was.
  createdIPABits_ = ipaBits;
  return {};
}

Result<> ScriptedHypervisor::vmDestroy() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    // The hook is copied under the lock but called without it, because it may query this object:
    // mu_ is not recursive, and a hook calling liveVcpus would deadlock.
    hook = onVmDestroy_;
  }
  if (hook) hook();
  std::lock_guard lock(mu_);
  // Counted before the check below, so refused attempts are included.
  ++vmDestroyCalls_;
  // The platform refuses while vCPUs remain.
  if (!vcpus_.empty()) return std::unexpected(kBusy);
  return {};
}

Result<uint32_t> ScriptedHypervisor::vmMaxVcpuCount() {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmMaxVcpuCount)) return std::unexpected(*code);
  return options_.maxVcpus;
}

Result<uint32_t> ScriptedHypervisor::vmIPASize() {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmIPASize)) return std::unexpected(*code);
  return options_.maxIPABits;
}

std::optional<uint32_t> ScriptedHypervisor::createdIPABits() const {
  std::lock_guard lock(mu_);
  return createdIPABits_;
}

int ScriptedHypervisor::vmDestroyCalls() const {
  std::lock_guard lock(mu_);
  return vmDestroyCalls_;
}

void ScriptedHypervisor::onVmDestroy(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onVmDestroy_ = std::move(hook);
}

Result<void*> ScriptedHypervisor::vmAllocate(size_t size) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmAllocate)) return std::unexpected(*code);
  if (size == 0) return std::unexpected(kBadArgument);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::unexpected(kNoResources);
  // The exact size is kept because vmDeallocate accepts only a whole block, with the same address
  // and size.
  allocations_[p] = size;
  return p;
}

Result<> ScriptedHypervisor::vmDeallocate(void* address, size_t size) {
  std::lock_guard lock(mu_);
  auto it = allocations_.find(address);
  if (it == allocations_.end() || it->second != size) return std::unexpected(kBadArgument);
  munmap(address, size);
  allocations_.erase(it);
  return {};
}

Result<> ScriptedHypervisor::vmMap(void* host, uint64_t ipa, size_t size, MemoryFlags flags) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmMap)) return std::unexpected(*code);
  if (size == 0 || host == nullptr) return std::unexpected(kBadArgument);
  for (auto& [start, m] : mappings_) {
    // Ranges are half-open, so neighbours may touch: with 0x4000 to 0x8000 mapped, a new mapping
    // at 0x8000 is accepted and one at 0x7000 is refused.
    if (start < ipa + size && ipa < start + m.size) return std::unexpected(kBadArgument);
  }
  mappings_[ipa] = Mapping{ipa, size, host, flags};
  // Logged only at this point, so refused calls leave no trace in memoryCalls.
  memoryCalls_.push_back("map " + hex(ipa) + " " + hex(size) + " " + flagText(flags));
  return {};
}

// Cuts the range out of each mapping it overlaps. With 0x1000 to 0x5000 mapped, unmapping 0x1000
// bytes at 0x2000 leaves 0x1000 to 0x2000 and 0x3000 to 0x5000, the second with its host pointer
// moved on by 0x2000. A range that overlaps nothing still succeeds and is logged.
Result<> ScriptedHypervisor::vmUnmap(uint64_t ipa, size_t size) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVmUnmap)) return std::unexpected(*code);
  if (size == 0) return std::unexpected(kBadArgument);
  uint64_t end = ipa + size;
  // Remaining pieces wait here until the loop ends: a left piece has the same key as the mapping
  // being erased, so storing it at once would lose it.
  std::vector<Mapping> keep;
  for (auto it = mappings_.begin(); it != mappings_.end();) {
    // A copy, since the erase below destroys the map's own entry.
    Mapping m = it->second;
    if (m.ipa < end && ipa < m.ipa + m.size) {
      // Unmapping part of a mapping leaves the pieces on either side.
      if (m.ipa < ipa) keep.push_back({m.ipa, ipa - m.ipa, m.host, m.flags});
      if (end < m.ipa + m.size) {
        keep.push_back(
            {end, m.ipa + m.size - end, static_cast<char*>(m.host) + (end - m.ipa), m.flags});
      }
      it = mappings_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& m : keep) mappings_[m.ipa] = m;
  memoryCalls_.push_back("unmap " + hex(ipa) + " " + hex(size));
  return {};
}

Result<CreatedVcpu> ScriptedHypervisor::vcpuCreate() {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kVcpuCreate)) return std::unexpected(*code);
  // The limit is on vCPUs alive now, so destroying one makes room for another. Ids are not reused,
  // as nextId_ only grows.
  if (vcpus_.size() >= options_.maxVcpus) return std::unexpected(kNoResources);
  VcpuId id = nextId_++;
  Vcpu& v = vcpus_[id];
  v.id = id;
  v.owner = std::this_thread::get_id();
  v.sysRegs[SysReg::kID_AA64PFR0_EL1] = options_.pfr0;
  // A vCPU starts with its virtual timer unmasked, as on the platform.
  changed_.notify_all();
  // The exit record lives inside the map entry, which does not move when other vCPUs are added or
  // removed.
  return CreatedVcpu{id, &v.exit};
}

Result<> ScriptedHypervisor::vcpuDestroy(VcpuId id) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  // The script and its run records stay, so runs still answers for this MPIDR, and a later vCPU
  // given the same one carries on with the remaining steps.
  vcpus_.erase(id);
  changed_.notify_all();
  return {};
}

Result<> ScriptedHypervisor::vcpuRun(VcpuId id) {
  std::unique_lock lock(mu_);
  auto owned = ownedLocked(id);
  if (!owned) return std::unexpected(owned.error());
  Vcpu& v = **owned;
  // Comes before the recording, so a failed run leaves no run record and uses up no step.
  if (auto code = injectedLocked(Call::kVcpuRun)) return std::unexpected(*code);
  // Without an MPIDR_EL1 set this reads 0, which selects script 0.
  uint64_t mpidr = v.sysRegs[SysReg::kMPIDR_EL1];
  Script& script = scripts_[mpidr];
  // Recorded before the wait, so a test can see the state at entry while the run is blocked. The
  // second record therefore shows how the monitor handled the first exit.
  script.runs.push_back(RunRecord{v.regs, v.sysRegs, v.vtimerMasked, v.vtimerOffset});
  changed_.notify_all();
  // Waiting releases mu_, which lets other threads add steps or force an exit.
  changed_.wait(lock, [&] { return v.exitRequested || !script.steps.empty(); });
  // A forced exit goes ahead of a queued step, which stays for the next run. The request is a
  // flag, so several made before it is noticed cause one cancelled run.
  if (v.exitRequested) {
    v.exitRequested = false;
    v.exit = VcpuExit{ExitReason::kCanceled, {}};
    return {};
  }
  Step step = std::move(script.steps.front());
  script.steps.pop_front();
  // Only the registers the step names change; the others keep what the monitor last wrote.
  for (auto& [reg, value] : step.set) v.regs[reg] = value;
  // The platform masks the virtual timer when it reports it fired.
  if (step.exit.reason == ExitReason::kVTimerActivated) v.vtimerMasked = true;
  v.exit = step.exit;
  return {};
}

Result<uint64_t> ScriptedHypervisor::vcpuGetReg(VcpuId id, Reg reg) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  // A register that was never written reads as 0, and reading it adds it to later run records.
  return (*v)->regs[reg];
}

Result<> ScriptedHypervisor::vcpuSetReg(VcpuId id, Reg reg, uint64_t value) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  (*v)->regs[reg] = value;
  return {};
}

Result<uint64_t> ScriptedHypervisor::vcpuGetSysReg(VcpuId id, SysReg reg) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  // Ownership is checked first, so a call from the wrong thread does not use up an injected
  // failure.
  if (auto code = injectedLocked(Call::kVcpuGetSysReg)) return std::unexpected(*code);
  return (*v)->sysRegs[reg];
}

Result<> ScriptedHypervisor::vcpuSetSysReg(VcpuId id, SysReg reg, uint64_t value) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  if (auto code = injectedLocked(Call::kVcpuSetSysReg)) return std::unexpected(*code);
  // The write is dropped yet reported as a success, so the monitor can notice only by reading the
  // register back.
  if (reg == SysReg::kID_AA64PFR0_EL1 && options_.pfr0ReadOnly) return {};
  (*v)->sysRegs[reg] = value;
  changed_.notify_all();
  return {};
}

Result<> ScriptedHypervisor::vcpuSetVtimerMask(VcpuId id, bool masked) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  (*v)->vtimerMasked = masked;
  return {};
}

Result<> ScriptedHypervisor::vcpuSetVtimerOffset(VcpuId id, uint64_t offset) {
  std::lock_guard lock(mu_);
  auto v = ownedLocked(id);
  if (!v) return std::unexpected(v.error());
  (*v)->vtimerOffset = offset;
  return {};
}

// Skips the ownership check, since forcing a vCPU out is meant to work from other threads.
Result<> ScriptedHypervisor::vcpusExit(std::span<const VcpuId> ids) {
  std::lock_guard lock(mu_);
  for (VcpuId id : ids) {
    auto it = vcpus_.find(id);
    if (it == vcpus_.end()) return std::unexpected(kBadArgument);
    // The flag stays set until a run consumes it, so a vCPU outside vcpuRun is cancelled on its
    // next entry.
    it->second.exitRequested = true;
  }
  changed_.notify_all();
  return {};
}

Result<size_t> ScriptedHypervisor::gicDistributorSize() {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kGicSizes)) return std::unexpected(*code);
  return options_.distributorSize;
}

Result<size_t> ScriptedHypervisor::gicDistributorBaseAlignment() {
  // options_ is const, so no lock is needed. Failures injected as kGicSizes reach only
  // gicDistributorSize, not this call or the two below.
  return options_.distributorAlignment;
}

Result<size_t> ScriptedHypervisor::gicRedistributorSize() { return options_.redistributorSize; }

Result<size_t> ScriptedHypervisor::gicRedistributorBaseAlignment() {
  return options_.redistributorAlignment;
}

Result<> ScriptedHypervisor::gicCreate(const GicConfig& config) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kGicCreate)) return std::unexpected(*code);
  // One GIC per backend object: gic_ is not cleared by vmDestroy, so a second create reports
  // kBusy.
  if (gic_) return std::unexpected(kBusy);
  gic_ = config;
  return {};
}

Result<uint32_t> ScriptedHypervisor::gicIntid(GicIntid which) {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kGicIntid)) return std::unexpected(*code);
  // The two EL1 timer INTIDs can be set through Options; the other two are fixed.
  switch (which) {
    case GicIntid::kEL1VirtualTimer:
      return options_.virtualTimerIntid;
    case GicIntid::kEL1PhysicalTimer:
      return options_.physicalTimerIntid;
    case GicIntid::kEL2PhysicalTimer:
      return 26;
    case GicIntid::kMaintenance:
      return 25;
  }
  // Reached only for a value outside the enumerators.
  return std::unexpected(kBadArgument);
}

Result<SpiRange> ScriptedHypervisor::gicSpiRange() {
  std::lock_guard lock(mu_);
  if (auto code = injectedLocked(Call::kGicSpiRange)) return std::unexpected(*code);
  return options_.spis;
}

Result<> ScriptedHypervisor::gicSetSpi(uint32_t intid, bool level) {
  std::lock_guard lock(mu_);
  // Interrupt lines exist only once gicCreate has succeeded.
  if (!gic_) return std::unexpected(kDenied);
  // The end is exclusive: the default range {32, 988} accepts INTIDs 32 to 1019.
  if (intid < options_.spis.first || intid >= options_.spis.first + options_.spis.count) {
    return std::unexpected(kBadArgument);
  }
  spiLevels_[intid] = level;
  // Setting a line to the level it already has is recorded too, while refused calls are not.
  spiHistory_.emplace_back(intid, level);
  return {};
}

}  // namespace hv
