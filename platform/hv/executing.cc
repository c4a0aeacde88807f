#include "platform/hv/executing.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/hv/aarch64_trap.h"
#include "platform/hv/emulator_internals.h"
#include "platform/hv/gicv3.h"

namespace hv {
namespace {

// The emulator's own exception numbers, as its interrupt hook reports them.
constexpr uint32_t kExcpUndefined = 1;
constexpr uint32_t kExcpSupervisorCall = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpDataAbort = 4;
constexpr uint32_t kExcpBreakpoint = 7;
constexpr uint32_t kExcpSecureMonitorCall = 13;

// CTR_EL0, which describes the guest's caches.
constexpr auto kCtrEl0 = static_cast<SysReg>(0xd801);

// SCTLR_EL1.M: the guest's stage-1 translation is on.
constexpr uint64_t kSctlrMmu = 1;

// The counters count the host's absolute time, in nanoseconds.
constexpr uint64_t kCounterHz = 1000000000;

uint64_t hostAbsoluteTime() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// An address no guest code runs to: the emulator runs until an exit.
constexpr uint64_t kNoEnd = ~uint64_t{0} & ~uint64_t{3};

uc_arm64_cp_reg cpReg(SysReg reg) {
  auto v = static_cast<uint16_t>(reg);
  uc_arm64_cp_reg r{};
  r.op0 = (v >> 14) & 3;
  r.op1 = (v >> 11) & 7;
  r.crn = (v >> 7) & 15;
  r.crm = (v >> 3) & 15;
  r.op2 = v & 7;
  return r;
}

// MRS and MSR of the GIC's CPU interface: op0 3, op1 0 and CRn 12, or
// ICC_PMR_EL1 (CRn 4, CRm 6).
bool isGicRegister(uint32_t insn) {
  if ((insn & 0xffd00000) != 0xd5100000) return false;
  unsigned op0 = 2 + ((insn >> 19) & 1), op1 = (insn >> 16) & 7, crn = (insn >> 12) & 15,
           crm = (insn >> 8) & 15;
  return op0 == 3 && op1 == 0 && (crn == 12 || (crn == 4 && crm == 6));
}

std::optional<int> ucReg(Reg reg) {
  auto n = static_cast<uint32_t>(reg);
  if (n <= 28) return UC_ARM64_REG_X0 + static_cast<int>(n);
  if (n == 29) return UC_ARM64_REG_X29;
  switch (reg) {
    case Reg::kX30:
      return UC_ARM64_REG_X30;
    case Reg::kPC:
      return UC_ARM64_REG_PC;
    case Reg::kFPCR:
      return UC_ARM64_REG_FPCR;
    case Reg::kFPSR:
      return UC_ARM64_REG_FPSR;
    case Reg::kCPSR:
      return UC_ARM64_REG_PSTATE;
    default:
      return std::nullopt;
  }
}

uc_prot protection(MemoryFlags f) {
  int p = 0;
  if (f & kMemoryRead) p |= UC_PROT_READ;
  if (f & kMemoryWrite) p |= UC_PROT_WRITE;
  if (f & kMemoryExec) p |= UC_PROT_EXEC;
  return static_cast<uc_prot>(p);
}

}  // namespace

struct ExecutingHypervisor::MemoryMap {
  struct Range {
    uint64_t ipa = 0;
    uint64_t size = 0;
    void* host = nullptr;
    MemoryFlags flags = 0;
    // The memory file behind host and the offset in it; -1 when host is not
    // memory this backend allocated.
    int fd = -1;
    uint64_t offset = 0;
  };
  uint64_t generation = 0;
  uint64_t ipaLimit = 0;
  std::map<uint64_t, Range> ranges;

  // The host bytes behind [ipa, ipa + size), when one range holds them all
  // and allows the access.
  void* host(uint64_t ipa, uint64_t size, MemoryFlags need = kMemoryRead) const {
    auto it = ranges.upper_bound(ipa);
    if (it == ranges.begin()) return nullptr;
    --it;
    const Range& r = it->second;
    if (ipa + size > r.ipa + r.size || (r.flags & need) != need) return nullptr;
    return static_cast<char*>(r.host) + (ipa - r.ipa);
  }
};

// One vCPU: an emulator instance and the thread that runs it. The guest is
// handed between the caller of vcpuRun and that thread through guestTurn; each
// side touches the emulator only while it holds the turn.
struct ExecutingHypervisor::Vcpu {
  // A device access that waits in the emulator for the monitor's answer.
  struct Access {
    uint64_t ipa = 0;
    unsigned size = 0;
    bool write = false;
    uint64_t value = 0;  // stored, or (once the monitor answered) loaded
    bool completed = false;
  };
  // A range of addresses that belongs to the monitor.
  struct DeviceRange {
    Vcpu* vcpu = nullptr;
    uint64_t base = 0;
  };

  ExecutingHypervisor* hv = nullptr;
  const EmulatorInternals* internals = nullptr;
  VcpuId id = 0;
  std::thread::id owner;
  uc_engine* uc = nullptr;
  VcpuExit exit;

  std::mutex mu;
  std::condition_variable cv;
  bool guestTurn = false;
  bool closing = false;
  bool emulating = false;
  std::atomic<bool> cancel{false};

  // Touched only by whoever holds the turn.
  std::optional<Access> access;
  bool exitRecorded = false;
  int64_t pcAdjust = 0;
  uint64_t faultAddress = 0;
  bool faulted = false;
  std::shared_ptr<const MemoryMap> applied;  // reset: remap at the next start
  std::vector<MemoryMap::Range> heldRanges;  // the ranges the emulator maps
  std::vector<std::unique_ptr<DeviceRange>> deviceRanges;
  // A device range the emulator would cut 8-byte accesses of into pieces:
  // the guest stops with an exit the monitor fails on rather than have its
  // devices see halves. (No memory hook joins them: any such hook costs
  // every guest load and store the emulator's fast path.)
  bool devicesCut = false;
  // The guest memory as the emulator maps it (read-only banks at their
  // private views), to find the host bytes behind a physical address.
  struct EmulatorMemory {
    uint64_t ipa = 0;
    uint64_t size = 0;
    const uint8_t* host = nullptr;
  };
  std::vector<EmulatorMemory> emulatorMemory;
  // The guest's instruction cache line (CTR_EL0.IminLine), the unit its
  // invalidations by address cover.
  uint64_t codeLine = 64;
  // Code another vCPU has invalidated (physical ranges, or all of it), which
  // this vCPU drops from its own emulator's translations at its next block.
  std::mutex staleCodeMu;
  std::vector<std::pair<uint64_t, uint64_t>> staleCode;  // guarded by staleCodeMu
  bool allCodeStale = false;                             // guarded by staleCodeMu
  std::atomic<bool> codeStale{false};
  // Private views of read-only memory, which take the stores the emulator
  // lets through after the monitor has had them.
  std::vector<std::pair<void*, size_t>> views;
  // The interrupt controller's side of this vCPU.
  Gicv3* gic = nullptr;
  int gicCpu = -1;
  std::atomic<bool> attention{true};  // something may have become pending
  uint32_t blocks = 0;
  // Guest instructions entered, counted by block; written by this vCPU's
  // thread alone.
  std::atomic<uint64_t> instructions{0};
  bool timerDirty = true;
  bool timerLevel[2] = {false, false};
  // The generic timers' registers, which the emulator does not keep: the
  // virtual timer (0) and the EL1 physical timer (1).
  struct Timer {
    uint64_t ctl = 0;
    uint64_t cval = 0;
  } timers[2];
  std::optional<uint32_t> gicAccess;  // an MRS or MSR of the CPU interface

  uint64_t mpidr = 0;
  std::optional<uint64_t> pfr0;
  bool vtimerMasked = false;
  uint64_t vtimerOffset = 0;

  std::thread thread;

  uint64_t reg(int r) {
    uint64_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void setReg(int r, uint64_t v) { uc_reg_write(uc, r, &v); }

  bool mmuOn() {
    uc_arm64_cp_reg r = cpReg(SysReg::kSCTLR_EL1);
    return uc_reg_read(uc, UC_ARM64_REG_CP_REG, &r) == UC_ERR_OK && (r.val & kSctlrMmu);
  }

  // The instruction at a PC the guest has just run, read as the guest sees
  // its memory: through its own translation once its MMU is on.
  uint32_t insnAt(uint64_t pc) {
    uint32_t insn = 0;
    if (mmuOn()) {
      if (!internals->readVirtual(uc, pc, &insn, 4)) return 0;
      return insn;
    }
    if (void* p = hv->memoryMap()->host(pc, 4)) std::memcpy(&insn, p, 4);
    return insn;
  }

  // Gives the turn to the monitor and waits to have it back. False when the
  // vCPU is being destroyed.
  bool handToMonitor() {
    std::unique_lock lock(mu);
    guestTurn = false;
    cv.notify_all();
    cv.wait(lock, [&] { return guestTurn || closing; });
    return !closing;
  }

  void updateTimers();
  // The virtual (0) and physical (1) counts. The emulator's own counter runs
  // at a rate of its own from an epoch of its own, so the counters are the
  // backend's: the host's absolute time, less the offset for the virtual one.
  uint64_t counter(int timer) { return hostAbsoluteTime() - (timer == 0 ? vtimerOffset : 0); }
  // The counters' registers (CNTFRQ_EL0, CNTPCT_EL0, CNTVCT_EL0); nothing
  // when r is not one.
  std::optional<uint64_t> counterRegister(const uc_arm64_cp_reg& r);
  bool fired(int timer) { return static_cast<int64_t>(counter(timer) - timers[timer].cval) >= 0; }
  // A timer register's value, after the write when there is one; nothing
  // when r is not one.
  std::optional<uint64_t> timerRegister(const uc_arm64_cp_reg& r, std::optional<uint64_t> write);
  void serveGicRegister(uint32_t insn);
  void takeInterrupt(uint64_t returnAddress);
  void applyMap();
  uint64_t deviceAccess(uint64_t ipa, unsigned size, bool write, uint64_t value);
  // The guest's instruction cache maintenance (IC IVAU, IC IALLU, IC
  // IALLUIS): the emulator does not see guest stores over code it has
  // translated, so the guest's own invalidation drops those translations,
  // as the architecture requires it of code written by any means (through
  // another alias, by a device, for a new program in a reused page).
  void maintainCode(const uc_arm64_cp_reg& r);
  // Drops this vCPU's translations of the guest memory at [pa, pa + size),
  // or of all of it.
  void dropCode(uint64_t pa, uint64_t size);
  void dropAllCode();
  // Drops what other vCPUs have invalidated since.
  void dropStaleCode();
  void runGuest();
  void loop();
};

// The timers' lines follow their registers: enabled, not masked, and the
// counter at or past the compare value.
void ExecutingHypervisor::Vcpu::updateTimers() {
  timerDirty = false;
  static constexpr uint32_t kIntid[2] = {27, 30};
  for (int i = 0; i < 2; ++i) {
    bool level = (timers[i].ctl & 3) == 1 && fired(i);
    if (level != timerLevel[i]) {
      timerLevel[i] = level;
      gic->setLevel(gicCpu, kIntid[i], level);
      attention = true;
    }
  }
}

std::optional<uint64_t> ExecutingHypervisor::Vcpu::counterRegister(const uc_arm64_cp_reg& r) {
  if (r.op0 != 3 || r.op1 != 3 || r.crn != 14 || r.crm != 0) return std::nullopt;
  switch (r.op2) {
    case 0:
      return kCounterHz;
    case 1:
      return counter(1);
    case 2:
      return counter(0);
    default:
      return std::nullopt;
  }
}

std::optional<uint64_t> ExecutingHypervisor::Vcpu::timerRegister(const uc_arm64_cp_reg& r,
                                                                 std::optional<uint64_t> write) {
  if (r.op0 != 3 || r.op1 != 3 || r.crn != 14 || (r.crm != 2 && r.crm != 3) || r.op2 > 2) {
    return std::nullopt;
  }
  int i = r.crm == 3 ? 0 : 1;
  Timer& t = timers[i];
  timerDirty = true;
  switch (r.op2) {
    case 0:  // TVAL: a signed 32-bit distance from the counter
      if (write)
        t.cval = counter(i) + static_cast<uint64_t>(static_cast<int64_t>(
                                  static_cast<int32_t>(static_cast<uint32_t>(*write))));
      return static_cast<uint32_t>(t.cval - counter(i));
    case 1:  // CTL: ENABLE, IMASK, and ISTATUS read-only
      if (write) t.ctl = *write & 3;
      return t.ctl | (((t.ctl & 1) && fired(i)) ? 4 : 0);
    default:  // CVAL
      if (write) t.cval = *write;
      return t.cval;
  }
}

void ExecutingHypervisor::Vcpu::serveGicRegister(uint32_t insn) {
  auto e = static_cast<uint16_t>((insn >> 5) & 0x7fff) | 0x8000;  // op0 is 3
  unsigned rt = insn & 31;
  int rtReg = rt <= 28   ? UC_ARM64_REG_X0 + static_cast<int>(rt)
              : rt == 29 ? UC_ARM64_REG_X29
                         : UC_ARM64_REG_X30;
  if (insn & (1u << 21)) {
    uint64_t value = gic->readSysReg(gicCpu, e).value_or(0);
    if (rt != 31) setReg(rtReg, value);
  } else {
    gic->writeSysReg(gicCpu, e, rt == 31 ? 0 : reg(rtReg));
  }
  attention = true;
}

// Enters the IRQ exception at EL1 as the architecture does: the state and
// return address saved, every interrupt masked, and the vector chosen by
// where the exception came from.
void ExecutingHypervisor::Vcpu::takeInterrupt(uint64_t returnAddress) {
  uint64_t pstate = reg(UC_ARM64_REG_PSTATE);
  if (pstate & (1u << 7)) return;  // PSTATE.I
  unsigned mode = pstate & 0xf;
  uint64_t offset = mode == 5 ? 0x280 : mode == 4 ? 0x080 : 0x480;
  if (mode == 8 || mode == 9) return;  // EL2 is not offered to the guest
  if (mode != 5) {
    // The stack pointer in use becomes SP_EL0's again, and SP_EL1 the one in use.
    setReg(UC_ARM64_REG_SP_EL0, reg(UC_ARM64_REG_SP));
  }
  uint64_t spEl1 = reg(UC_ARM64_REG_SP_EL1);
  uc_arm64_cp_reg spsr{};
  spsr.op0 = 3;
  spsr.crn = 4;
  spsr.val = pstate;
  uc_reg_write(uc, UC_ARM64_REG_CP_REG, &spsr);
  setReg(UC_ARM64_REG_ELR_EL1, returnAddress);
  setReg(UC_ARM64_REG_PSTATE, (pstate & 0xf0000000) | 0x3c5);
  if (mode != 5) setReg(UC_ARM64_REG_SP, spEl1);
  setReg(UC_ARM64_REG_PC, reg(UC_ARM64_REG_VBAR_EL1) + offset);
  // The register interface leaves the emulator's view of the exception level
  // as it was: the first IRQ from EL0 would run the vectors as EL0.
  internals->refreshCpuState(uc);
}

void ExecutingHypervisor::Vcpu::applyMap() {
  auto map = hv->memoryMap();
  if (applied == map) return;
  // Only memory the guest may write or run lives in the emulator; read-only
  // memory (a flash bank in read-array mode) is served through the device
  // path. A change to that alone, which the flash bank makes on every
  // command, leaves the emulator as it is: remapping would throw away all
  // the guest code it has translated.
  std::vector<MemoryMap::Range> held;
  for (const auto& [ipa, r] : map->ranges) {
    if (r.flags & (kMemoryWrite | kMemoryExec)) held.push_back(r);
  }
  auto same = [](const MemoryMap::Range& a, const MemoryMap::Range& b) {
    return a.ipa == b.ipa && a.size == b.size && a.host == b.host && a.flags == b.flags &&
           a.fd == b.fd && a.offset == b.offset;
  };
  if (applied != nullptr && map->ipaLimit == applied->ipaLimit &&
      std::equal(held.begin(), held.end(), heldRanges.begin(), heldRanges.end(), same)) {
    applied = std::move(map);
    return;
  }
  heldRanges = std::move(held);
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) == UC_ERR_OK) {
    for (uint32_t i = 0; i < count; ++i) {
      uc_mem_unmap(uc, regions[i].begin, regions[i].end - regions[i].begin + 1);
    }
    uc_free(regions);
  }
  deviceRanges.clear();
  devicesCut = false;
  emulatorMemory.clear();
  for (auto [p, n] : views) munmap(p, n);
  views.clear();
  auto device = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    auto range = std::make_unique<DeviceRange>(DeviceRange{this, from});
    uc_cb_mmio_read_t read = [](uc_engine*, uint64_t offset, unsigned size,
                                void* user) -> uint64_t {
      auto* r = static_cast<DeviceRange*>(user);
      return r->vcpu->deviceAccess(r->base + offset, size, false, 0);
    };
    uc_cb_mmio_write_t write = [](uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                  void* user) {
      auto* r = static_cast<DeviceRange*>(user);
      r->vcpu->deviceAccess(r->base + offset, size, true, value);
    };
    uc_mmio_map(uc, from, to - from, read, range.get(), write, range.get());
    if (!internals->widenDeviceAccesses(uc, from, read, range.get())) devicesCut = true;
    deviceRanges.push_back(std::move(range));
  };
  uint64_t next = 0;
  for (const auto& [ipa, r] : map->ranges) {
    // Memory the guest may only read (a flash bank in read-array mode) is
    // read through the device path, served from the memory while it is
    // mapped: its stores go to the monitor, which may unmap it at once, and
    // the emulator's own map cannot change before it next starts.
    if (!(r.flags & (kMemoryWrite | kMemoryExec))) continue;
    device(next, ipa);
    void* host = r.host;
    if (!(r.flags & kMemoryWrite)) {
      void* view = r.fd >= 0 ? mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, r.fd,
                                    static_cast<off_t>(r.offset))
                             : mmap(nullptr, r.size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (view != MAP_FAILED) {
        if (r.fd < 0) std::memcpy(view, r.host, r.size);
        views.emplace_back(view, r.size);
        host = view;
      }
    }
    uc_mem_map_ptr(uc, ipa, r.size, protection(r.flags), host);
    emulatorMemory.push_back({ipa, r.size, static_cast<const uint8_t*>(host)});
    next = ipa + r.size;
  }
  device(next, map->ipaLimit);
  applied = std::move(map);
}

uint64_t ExecutingHypervisor::Vcpu::deviceAccess(uint64_t ipa, unsigned size, bool write,
                                                 uint64_t value) {
  // The emulator's map changes only when it next starts (stopping it inside
  // an access would repeat the instructions before it), so an address the
  // monitor has made memory since is served from that memory here.
  auto fromMemory = [&](uint64_t& result) {
    void* p = hv->memoryMap()->host(ipa, size, write ? kMemoryWrite : kMemoryRead);
    if (p == nullptr) return false;
    if (write) {
      std::memcpy(p, &value, size);
    } else {
      result = 0;
      std::memcpy(&result, p, size);
    }
    return true;
  };
  if (gic != nullptr && gic->claims(ipa)) {
    attention = true;
    // The GIC's 64-bit registers are pairs of 32-bit halves.
    if (size == 8) {
      if (!write) return gic->read(ipa, 4) | gic->read(ipa + 4, 4) << 32;
      gic->write(ipa, 4, value & 0xffffffff);
      gic->write(ipa + 4, 4, value >> 32);
      return 0;
    }
    if (!write) return gic->read(ipa, size);
    gic->write(ipa, size, value);
    return 0;
  }
  uint64_t result = 0;
  if (fromMemory(result)) return result;
  for (;;) {
    exit = VcpuExit{.reason = ExitReason::kException,
                    .exception = {.syndrome = dataAbortSyndrome(size, write, 0),
                                  .virtualAddress = ipa,
                                  .physicalAddress = ipa}};
    access = Access{.ipa = ipa, .size = size, .write = write, .value = write ? value : 0};
    if (!handToMonitor()) {
      access.reset();
      return 0;
    }
    Access done = *access;
    access.reset();
    if (done.completed) return done.value;
    // The monitor left PC alone: the address was memory given back for a
    // moment. Once it is memory again, the access goes there.
    if (fromMemory(result)) return result;
  }
}

void ExecutingHypervisor::Vcpu::maintainCode(const uc_arm64_cp_reg& r) {
  if (r.op0 != 1 || r.crn != 7) return;
  bool byAddress = r.op1 == 3 && r.crm == 5 && r.op2 == 1;            // IC IVAU
  bool all = r.op1 == 0 && (r.crm == 1 || r.crm == 5) && r.op2 == 0;  // IC IALLUIS, IALLU
  if (!byAddress && !all) return;
  if (byAddress) {
    if (auto pa = internals->physicalAddress(uc, r.val & ~(codeLine - 1))) {
      dropCode(*pa, codeLine);
      hv->markCodeStale(this, std::pair{*pa, codeLine});
      return;
    }
    // An address the guest's tables do not let it read: what it names is
    // not known here, so everything goes.
  }
  dropAllCode();
  hv->markCodeStale(this, std::nullopt);
}

void ExecutingHypervisor::Vcpu::dropCode(uint64_t pa, uint64_t size) {
  for (const EmulatorMemory& m : emulatorMemory) {
    if (pa < m.ipa || pa - m.ipa >= m.size) continue;
    internals->dropTranslations(uc, m.host + (pa - m.ipa), std::min(size, m.ipa + m.size - pa));
    return;
  }
}

// Range by range rather than the emulator's flush of everything, which
// rewrites its whole translation buffer.
void ExecutingHypervisor::Vcpu::dropAllCode() {
  for (const EmulatorMemory& m : emulatorMemory) internals->dropTranslations(uc, m.host, m.size);
}

void ExecutingHypervisor::Vcpu::dropStaleCode() {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  bool all = false;
  {
    std::lock_guard lock(staleCodeMu);
    codeStale.store(false, std::memory_order_relaxed);
    ranges.swap(staleCode);
    std::swap(all, allCodeStale);
  }
  if (all) {
    dropAllCode();
    return;
  }
  for (auto [pa, size] : ranges) dropCode(pa, size);
}

// Each vCPU has an emulator of its own, with translations of its own, while
// the guest's invalidation reaches every core.
void ExecutingHypervisor::markCodeStale(const Vcpu* from,
                                        std::optional<std::pair<uint64_t, uint64_t>> range) {
  std::lock_guard lock(mu_);
  for (auto& [id, v] : vcpus_) {
    if (v.get() == from) continue;
    std::lock_guard vlock(v->staleCodeMu);
    if (range) {
      v->staleCode.push_back(*range);
    } else {
      v->allCodeStale = true;
    }
    v->codeStale.store(true, std::memory_order_release);
  }
}

void ExecutingHypervisor::Vcpu::runGuest() {
  for (;;) {
    applyMap();
    if (devicesCut) {
      exit = VcpuExit{.reason = ExitReason::kUnknown, .exception = {}};
      return;
    }
    if (codeStale.load(std::memory_order_acquire)) dropStaleCode();
    exitRecorded = false;
    faulted = false;
    pcAdjust = 0;
    gicAccess.reset();
    if (cancel.exchange(false)) {
      exit = VcpuExit{.reason = ExitReason::kCanceled, .exception = {}};
      return;
    }
    {
      std::lock_guard lock(mu);
      if (closing) return;
      emulating = true;
    }
    timerDirty = true;
    attention = true;
    uc_err err = uc_emu_start(uc, reg(UC_ARM64_REG_PC), kNoEnd, 0, 0);
    {
      std::lock_guard lock(mu);
      emulating = false;
      if (closing) return;
    }
    uint64_t pc = reg(UC_ARM64_REG_PC);
    if (gicAccess) {
      serveGicRegister(*gicAccess);
      setReg(UC_ARM64_REG_PC, pc + 4);
      continue;
    }
    if (exitRecorded) {
      if (pcAdjust != 0) setReg(UC_ARM64_REG_PC, pc + pcAdjust);
      return;
    }
    // An error against a map the monitor has changed since: start again on
    // the new one.
    if (err != UC_ERR_OK && applied != hv->memoryMap()) continue;
    if (cancel.exchange(false)) {
      exit = VcpuExit{.reason = ExitReason::kCanceled, .exception = {}};
      return;
    }
    switch (err) {
      case UC_ERR_OK:
        // The emulator stops after a WFI; the hardware traps before it.
        if (isWfi(insnAt(pc - 4))) {
          // It traps only a WFI that would wait: with an interrupt already
          // signalled to the core, the guest goes straight on.
          if (gic != nullptr) {
            updateTimers();
            if (gic->hasPending(gicCpu)) continue;
          }
          setReg(UC_ARM64_REG_PC, pc - 4);
          exit = VcpuExit{.reason = ExitReason::kException,
                          .exception = {.syndrome = syndromeOf(kClassWfx)}};
          return;
        }
        continue;  // stopped for a map change
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT:
        exit = VcpuExit{.reason = ExitReason::kException,
                        .exception = {.syndrome = syndromeOf(kClassInstructionAbort),
                                      .virtualAddress = pc,
                                      .physicalAddress = pc}};
        return;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
        // Past the guest's address size: no syndrome, as for an abort the
        // hardware cannot describe.
        exit = VcpuExit{.reason = ExitReason::kException,
                        .exception = {.syndrome = syndromeOf(kClassDataAbort),
                                      .virtualAddress = faultAddress,
                                      .physicalAddress = faultAddress}};
        return;
      default:
        exit = VcpuExit{.reason = ExitReason::kUnknown, .exception = {}};
        return;
    }
  }
}

void ExecutingHypervisor::Vcpu::loop() {
  std::unique_lock lock(mu);
  for (;;) {
    cv.wait(lock, [&] { return guestTurn || closing; });
    if (closing) return;
    lock.unlock();
    runGuest();
    lock.lock();
    guestTurn = false;
    cv.notify_all();
  }
}

ExecutingHypervisor::ExecutingHypervisor() : ExecutingHypervisor(Options{}) {}
ExecutingHypervisor::ExecutingHypervisor(Options options)
    : options_(options), map_(std::make_shared<MemoryMap>()) {}

ExecutingHypervisor::~ExecutingHypervisor() {
  for (auto& [id, v] : vcpus_) {
    {
      std::lock_guard lock(v->mu);
      v->closing = true;
      if (v->emulating) uc_emu_stop(v->uc);
      v->cv.notify_all();
    }
    if (v->thread.joinable()) v->thread.join();
    uc_close(v->uc);
    for (auto [p, n] : v->views) munmap(p, n);
  }
  for (auto& [address, a] : allocations_) {
    munmap(address, a.size);
    close(a.fd);
  }
}

std::shared_ptr<const ExecutingHypervisor::MemoryMap> ExecutingHypervisor::memoryMap() const {
  std::lock_guard lock(mu_);
  return map_;
}

uint64_t ExecutingHypervisor::guestInstructions() const {
  std::lock_guard lock(mu_);
  uint64_t n = retiredInstructions_;
  for (const auto& [id, v] : vcpus_) n += v->instructions.load(std::memory_order_relaxed);
  return n;
}

bool ExecutingHypervisor::spiLevel(uint32_t intid) const {
  std::lock_guard lock(mu_);
  auto it = spiLevels_.find(intid);
  return it != spiLevels_.end() && it->second;
}

Result<> ExecutingHypervisor::vmCreate(uint32_t ipaBits) {
  std::lock_guard lock(mu_);
  if (ipaBits_) return std::unexpected(kBusy);
  if (ipaBits < 32 || ipaBits > options_.maxIPABits) return std::unexpected(kBadArgument);
  if (!EmulatorInternals::get()) return std::unexpected(kUnsupported);
  ipaBits_ = ipaBits;
  auto map = std::make_shared<MemoryMap>(*map_);
  map->ipaLimit = uint64_t{1} << ipaBits;
  ++map->generation;
  map_ = std::move(map);
  return {};
}

Result<> ExecutingHypervisor::vmDestroy() {
  std::lock_guard lock(mu_);
  if (!ipaBits_) return std::unexpected(kBadArgument);
  if (!vcpus_.empty()) return std::unexpected(kBusy);
  ipaBits_.reset();
  gic_.reset();
  map_ = std::make_shared<MemoryMap>(
      MemoryMap{.generation = map_->generation + 1, .ipaLimit = 0, .ranges = {}});
  return {};
}

Result<uint32_t> ExecutingHypervisor::vmMaxVcpuCount() { return options_.maxVcpus; }
Result<uint32_t> ExecutingHypervisor::vmIPASize() { return options_.maxIPABits; }

Result<void*> ExecutingHypervisor::vmAllocate(size_t size) {
  if (size == 0) return std::unexpected(kBadArgument);
  int fd = memfd_create("guest-memory", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(kNoResources);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return std::unexpected(kNoResources);
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return std::unexpected(kNoResources);
  }
  std::lock_guard lock(mu_);
  allocations_[p] = Allocation{size, fd};
  return p;
}

Result<> ExecutingHypervisor::vmDeallocate(void* address, size_t size) {
  std::lock_guard lock(mu_);
  auto it = allocations_.find(address);
  if (it == allocations_.end() || it->second.size != size) return std::unexpected(kBadArgument);
  munmap(address, size);
  close(it->second.fd);
  allocations_.erase(it);
  return {};
}

Result<> ExecutingHypervisor::vmMap(void* host, uint64_t ipa, size_t size, MemoryFlags flags) {
  std::lock_guard lock(mu_);
  if (!ipaBits_) return std::unexpected(kBadArgument);
  if (size == 0 || host == nullptr || (ipa | size) & 0xfff) return std::unexpected(kBadArgument);
  if (ipa + size > map_->ipaLimit || ipa + size < ipa) return std::unexpected(kBadArgument);
  for (const auto& [start, r] : map_->ranges) {
    if (start < ipa + size && ipa < start + r.size) return std::unexpected(kBadArgument);
  }
  MemoryMap::Range range{ipa, size, host, flags};
  auto a = allocations_.upper_bound(host);
  if (a != allocations_.begin()) {
    --a;
    auto* base = static_cast<char*>(a->first);
    auto* at = static_cast<char*>(host);
    if (at + size <= base + a->second.size) {
      range.fd = a->second.fd;
      range.offset = static_cast<uint64_t>(at - base);
    }
  }
  auto map = std::make_shared<MemoryMap>(*map_);
  map->ranges[ipa] = range;
  ++map->generation;
  map_ = std::move(map);
  return {};
}

Result<> ExecutingHypervisor::vmUnmap(uint64_t ipa, size_t size) {
  std::lock_guard lock(mu_);
  auto it = map_->ranges.find(ipa);
  if (it == map_->ranges.end() || it->second.size != size) return std::unexpected(kBadArgument);
  auto map = std::make_shared<MemoryMap>(*map_);
  map->ranges.erase(ipa);
  ++map->generation;
  map_ = std::move(map);
  return {};
}

Result<CreatedVcpu> ExecutingHypervisor::vcpuCreate() {
  std::lock_guard lock(mu_);
  if (!ipaBits_) return std::unexpected(kBadArgument);
  if (vcpus_.size() >= options_.maxVcpus) return std::unexpected(kNoResources);
  auto internals = EmulatorInternals::get();
  if (!internals) return std::unexpected(kUnsupported);
  auto v = std::make_unique<Vcpu>();
  v->hv = this;
  v->internals = *internals;
  v->id = nextId_++;
  v->owner = std::this_thread::get_id();
  if (uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &v->uc) != UC_ERR_OK) {
    return std::unexpected(kNoResources);
  }
  uc_ctl_set_cpu_model(v->uc, UC_CPU_ARM64_A72);
  // The guest's own page tables translate its addresses before the map and
  // the hooks see them, as a hypervisor's stage 2 sees physical addresses.
  uc_ctl_tlb_mode(v->uc, UC_TLB_CPU);
  Vcpu* raw = v.get();
  if (gic_) {
    raw->gic = gic_.get();
    raw->gicCpu = gic_->addCpu(0);
  }
  uc_hook hook;
  auto onInterrupt = [](uc_engine* uc, uint32_t intno, void* user) {
    auto* v = static_cast<Vcpu*>(user);
    uint64_t pc = v->reg(UC_ARM64_REG_PC);
    uint64_t syndrome = syndromeOf(0);
    bool fromEl0 = (v->reg(UC_ARM64_REG_PSTATE) & 0xc) == 0;
    // The guest's own exceptions go to its vectors, as on the hardware, where
    // they never reach the hypervisor.
    auto toGuest = [&] { v->internals->takeException(uc); };
    switch (intno) {
      case kExcpSupervisorCall:
      case kExcpPrefetchAbort:
      case kExcpDataAbort:
      case kExcpBreakpoint:
        toGuest();
        return;
      case kExcpSecureMonitorCall:
        // Reported past the instruction; a trapped SMC returns to it.
        syndrome = trapSyndrome(v->insnAt(pc - 4)).value_or(syndromeOf(kClassSmc));
        v->pcAdjust = -4;
        break;
      case kExcpUndefined: {
        // What the emulator does not implement at EL1 is what the hardware
        // traps to EL2: HVC (its return address follows it) and the system
        // registers it lacks. Anything else, and anything at EL0, is the
        // guest's own undefined instruction.
        if (fromEl0) {
          toGuest();
          return;
        }
        uint32_t insn = v->insnAt(pc);
        if (v->gic != nullptr && isGicRegister(insn)) {
          // The CPU interface is the backend's: served without an exit.
          v->gicAccess = insn;
          uc_emu_stop(uc);
          return;
        }
        auto trapped = trapSyndrome(insn);
        if (!trapped) {
          toGuest();
          return;
        }
        syndrome = *trapped;
        if (isHvc(insn)) v->pcAdjust = 4;
        break;
      }
      default:
        break;
    }
    v->exit = VcpuExit{.reason = ExitReason::kException,
                       .exception = {.syndrome = syndrome, .virtualAddress = pc}};
    v->exitRecorded = true;
    uc_emu_stop(uc);
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(+onInterrupt), raw, 1, 0);
  auto onStoreToReadOnly = [](uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                              void* user) -> bool {
    // The store goes to the monitor. The emulator then lets it land in the
    // private view of the memory, which is made afresh at the next start; it
    // cannot be stopped here without repeating the instructions before.
    auto* v = static_cast<Vcpu*>(user);
    v->deviceAccess(address, static_cast<unsigned>(size), true, static_cast<uint64_t>(value));
    v->applied.reset();
    return true;
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(+onStoreToReadOnly),
              raw, 1, 0);
  auto onUnmapped = [](uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                       void* user) -> bool {
    auto* v = static_cast<Vcpu*>(user);
    v->faultAddress = address;
    v->faulted = true;
    return false;
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
              reinterpret_cast<void*>(+onUnmapped), raw, 1, 0);
  // The identity registers the monitor sets, which the emulator keeps fixed.
  auto onMrs = [](uc_engine*, uc_arm64_reg rt, const uc_arm64_cp_reg* r, void* user) -> uint32_t {
    auto* v = static_cast<Vcpu*>(user);
    auto is = [&](SysReg s) {
      uc_arm64_cp_reg want = cpReg(s);
      return r->op0 == want.op0 && r->op1 == want.op1 && r->crn == want.crn && r->crm == want.crm &&
             r->op2 == want.op2;
    };
    std::optional<uint64_t> value;
    if (is(SysReg::kMPIDR_EL1)) value = v->mpidr | 1ull << 31;
    if (is(SysReg::kID_AA64PFR0_EL1)) value = v->pfr0;
    if (!value) value = v->counterRegister(*r);
    if (!value) value = v->timerRegister(*r, std::nullopt);
    if (!value) return 0;
    if (rt != UC_ARM64_REG_XZR && rt != UC_ARM64_REG_INVALID) v->setReg(rt, *value);
    return 1;
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(+onMrs), raw, 1, 0,
              UC_ARM64_INS_MRS);
  auto onMsr = [](uc_engine*, uc_arm64_reg, const uc_arm64_cp_reg* r, void* user) -> uint32_t {
    auto* v = static_cast<Vcpu*>(user);
    // The counters are read-only at EL1: a write to one is dropped.
    if (v->counterRegister(*r)) return 1;
    return v->timerRegister(*r, r->val) ? 1 : 0;
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(+onMsr), raw, 1, 0,
              UC_ARM64_INS_MSR);
  auto onSys = [](uc_engine*, uc_arm64_reg, const uc_arm64_cp_reg* r, void* user) -> uint32_t {
    static_cast<Vcpu*>(user)->maintainCode(*r);
    return 0;  // the emulator then carries the instruction out itself
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(+onSys), raw, 1, 0,
              UC_ARM64_INS_SYS);
  uc_arm64_cp_reg cacheType = cpReg(kCtrEl0);
  if (uc_reg_read(v->uc, UC_ARM64_REG_CP_REG, &cacheType) == UC_ERR_OK) {
    raw->codeLine = 4ull << (cacheType.val & 0xf);
  }
  auto onBlock = [](uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto* v = static_cast<Vcpu*>(user);
    if (v->codeStale.load(std::memory_order_acquire)) v->dropStaleCode();
    v->instructions.store(v->instructions.load(std::memory_order_relaxed) + size / 4,
                          std::memory_order_relaxed);
    if (v->gic == nullptr) return;
    // The timers are looked at every 256 blocks (some ten microseconds of
    // guest code): each look reads the host's clock, too dear for every 64.
    bool periodic = (++v->blocks & 255) == 0;
    if (periodic || v->timerDirty) v->updateTimers();
    // Looked at before it is exchanged: the exchange is a locked instruction,
    // too dear for every block.
    if (!periodic && !(v->attention.load(std::memory_order_relaxed) &&
                       v->attention.exchange(false, std::memory_order_relaxed))) {
      return;
    }
    if (!v->gic->hasPending(v->gicCpu)) return;
    v->attention = true;  // looked at again until taken
    v->takeInterrupt(address);
  };
  uc_hook_add(v->uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(+onBlock), raw, 1, 0);
  EnterEl1(raw->uc);
  raw->thread = std::thread([raw] { raw->loop(); });
  VcpuId id = raw->id;
  const VcpuExit* exit = &raw->exit;
  vcpus_[id] = std::move(v);
  return CreatedVcpu{id, exit};
}

Result<ExecutingHypervisor::Vcpu*> ExecutingHypervisor::owned(VcpuId id) {
  std::lock_guard lock(mu_);
  auto it = vcpus_.find(id);
  if (it == vcpus_.end()) return std::unexpected(kBadArgument);
  if (it->second->owner != std::this_thread::get_id()) return std::unexpected(kDenied);
  return it->second.get();
}

Result<> ExecutingHypervisor::vcpuDestroy(VcpuId id) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  {
    std::lock_guard lock(raw->mu);
    raw->closing = true;
    if (raw->emulating) uc_emu_stop(raw->uc);
    raw->cv.notify_all();
  }
  raw->thread.join();
  uc_close(raw->uc);
  for (auto [p, n] : raw->views) munmap(p, n);
  std::lock_guard lock(mu_);
  retiredInstructions_ += raw->instructions.load(std::memory_order_relaxed);
  vcpus_.erase(id);
  return {};
}

Result<> ExecutingHypervisor::vcpuRun(VcpuId id) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  if (raw->cancel.exchange(false)) {
    // A device access in flight goes on at the next run.
    raw->exit = VcpuExit{.reason = ExitReason::kCanceled, .exception = {}};
    return {};
  }
  std::unique_lock lock(raw->mu);
  raw->guestTurn = true;
  raw->cv.notify_all();
  raw->cv.wait(lock, [&] { return !raw->guestTurn; });
  return {};
}

Result<uint64_t> ExecutingHypervisor::vcpuGetReg(VcpuId id, Reg reg) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  if (raw->access && reg == X(0)) return raw->access->write ? raw->access->value : 0;
  auto r = ucReg(reg);
  if (!r) return std::unexpected(kBadArgument);
  return raw->reg(*r);
}

Result<> ExecutingHypervisor::vcpuSetReg(VcpuId id, Reg reg, uint64_t value) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  if (raw->access) {
    // The access in flight: X0 carries the loaded value, a PC move completes
    // it, and the instruction itself moves PC when it ends.
    if (reg == X(0)) {
      if (!raw->access->write) raw->access->value = value;
      return {};
    }
    if (reg == Reg::kPC) {
      raw->access->completed = true;
      return {};
    }
  }
  auto r = ucReg(reg);
  if (!r) return std::unexpected(kBadArgument);
  raw->setReg(*r, value);
  return {};
}

Result<uint64_t> ExecutingHypervisor::vcpuGetSysReg(VcpuId id, SysReg reg) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  if (reg == SysReg::kMPIDR_EL1) return raw->mpidr;
  if (reg == SysReg::kID_AA64PFR0_EL1 && raw->pfr0) return *raw->pfr0;
  uc_arm64_cp_reg r = cpReg(reg);
  if (uc_reg_read(raw->uc, UC_ARM64_REG_CP_REG, &r) != UC_ERR_OK) {
    return std::unexpected(kBadArgument);
  }
  return r.val;
}

Result<> ExecutingHypervisor::vcpuSetSysReg(VcpuId id, SysReg reg, uint64_t value) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  Vcpu* raw = *v;
  if (reg == SysReg::kMPIDR_EL1) {
    raw->mpidr = value & 0xff00ffffffull;
    if (raw->gic != nullptr) raw->gic->setAffinity(raw->gicCpu, raw->mpidr);
    return {};
  }
  if (reg == SysReg::kID_AA64PFR0_EL1) {
    raw->pfr0 = value;
    return {};
  }
  uc_arm64_cp_reg r = cpReg(reg);
  r.val = value;
  if (uc_reg_write(raw->uc, UC_ARM64_REG_CP_REG, &r) != UC_ERR_OK) {
    return std::unexpected(kBadArgument);
  }
  return {};
}

Result<> ExecutingHypervisor::vcpuSetVtimerMask(VcpuId id, bool masked) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  (*v)->vtimerMasked = masked;
  return {};
}

Result<> ExecutingHypervisor::vcpuSetVtimerOffset(VcpuId id, uint64_t offset) {
  auto v = owned(id);
  if (!v) return std::unexpected(v.error());
  (*v)->vtimerOffset = offset;
  return {};
}

Result<> ExecutingHypervisor::vcpusExit(std::span<const VcpuId> ids) {
  std::vector<Vcpu*> targets;
  {
    std::lock_guard lock(mu_);
    for (VcpuId id : ids) {
      auto it = vcpus_.find(id);
      if (it == vcpus_.end()) return std::unexpected(kBadArgument);
      targets.push_back(it->second.get());
    }
  }
  for (Vcpu* v : targets) v->cancel = true;
  // A stop that lands just before the emulator starts is lost, so it is
  // repeated while the vCPU is still in the guest with the request unseen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (;;) {
    bool waiting = false;
    for (Vcpu* v : targets) {
      std::lock_guard lock(v->mu);
      if (v->emulating && v->cancel) {
        uc_emu_stop(v->uc);
        waiting = true;
      }
    }
    if (!waiting || std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<size_t> ExecutingHypervisor::gicDistributorSize() { return 0x10000; }
Result<size_t> ExecutingHypervisor::gicDistributorBaseAlignment() { return 0x10000; }
Result<size_t> ExecutingHypervisor::gicRedistributorSize() { return 0x20000; }
Result<size_t> ExecutingHypervisor::gicRedistributorBaseAlignment() { return 0x20000; }

Result<> ExecutingHypervisor::gicCreate(const GicConfig& config) {
  std::lock_guard lock(mu_);
  if (!ipaBits_ || gic_) return std::unexpected(kBadArgument);
  if (config.distributorBase % Gicv3::kDistributorSize ||
      config.redistributorBase % Gicv3::kRedistributorSize) {
    return std::unexpected(kBadArgument);
  }
  gic_ = std::make_unique<Gicv3>(config.distributorBase, config.redistributorBase);
  // vCPUs made before the GIC are its first CPU interfaces, in order. They
  // take the GIC when they next start the emulator.
  for (auto& [id, v] : vcpus_) {
    std::lock_guard vlock(v->mu);
    v->gicCpu = gic_->addCpu(v->mpidr);
    v->gic = gic_.get();
  }
  return {};
}

Result<uint32_t> ExecutingHypervisor::gicIntid(GicIntid which) {
  switch (which) {
    case GicIntid::kMaintenance:
      return 25;
    case GicIntid::kEL2PhysicalTimer:
      return 26;
    case GicIntid::kEL1VirtualTimer:
      return 27;
    case GicIntid::kEL1PhysicalTimer:
      return 30;
  }
  return std::unexpected(kBadArgument);
}

Result<SpiRange> ExecutingHypervisor::gicSpiRange() { return SpiRange{32, 988}; }

Result<> ExecutingHypervisor::gicSetSpi(uint32_t intid, bool level) {
  std::lock_guard lock(mu_);
  if (intid < 32 || intid >= 32 + 988) return std::unexpected(kBadArgument);
  spiLevels_[intid] = level;
  if (gic_) {
    gic_->setLevel(-1, intid, level);
    for (auto& [id, v] : vcpus_) v->attention = true;
  }
  return {};
}

}  // namespace hv
