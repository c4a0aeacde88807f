#include "platform/hv/emulator_internals.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace hv {
namespace {

// The release these services were written against, as uc_version packs it
// (major, minor, patch; the build byte left out).
constexpr unsigned kRelease = 0x020101;
constexpr const char* kReleaseName = "2.1.1";
// Where that release keeps the engine's CPU, and where the CPU keeps the
// architectural state (whose general registers follow sixteen 32-bit ones).
constexpr size_t kEngineCpu = 0x1a0;
constexpr size_t kCpuState = 0xa350;
constexpr size_t kStateX0 = 64;
// Where the engine lists its mapped regions (by address, as uc_mem_regions
// reports them); where a region keeps its access operations and their
// context (for a device range, the callbacks it was mapped with); and where
// those operations say the widest access the device takes whole (0: 4 bytes).
constexpr size_t kEngineRegions = 0x790;
constexpr size_t kRegionOps = 0x10;
constexpr size_t kRegionOpaque = 0x18;
constexpr size_t kCallbacksOps = 0x20;
constexpr size_t kOpsLimits = 40;  // the valid and impl limits, 32 bytes
constexpr size_t kOpsImplMax = 68;
// What the emulator's address translation answers for an address that does
// not translate, and what its RAM lookup answers for a host address outside
// guest memory.
constexpr uint64_t kNoAddress = ~uint64_t{0};

// A throwaway engine for the checks, closed when it goes.
struct ScratchEngine {
  uc_engine* uc = nullptr;
  ScratchEngine() {
    if (uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &uc) != UC_ERR_OK) uc = nullptr;
  }
  ~ScratchEngine() {
    if (uc != nullptr) uc_close(uc);
  }
  ScratchEngine(const ScratchEngine&) = delete;
  ScratchEngine& operator=(const ScratchEngine&) = delete;
};

// Reads memory of this process without faulting on a wrong address: the
// layout is checked before it is trusted.
bool safeRead(const void* from, void* to, size_t size) {
  iovec local{to, size};
  iovec remote{const_cast<void*>(from), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

uint64_t readReg(uc_engine* uc, int reg) {
  uint64_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}

void writeReg(uc_engine* uc, int reg, uint64_t value) { uc_reg_write(uc, reg, &value); }

std::string unsupported(const std::string& why) {
  return fmt::format(
      "The CPU emulator library installed (libunicorn) does not match the {} release the own VM "
      "monitor is built for: {}. Install libunicorn {} (scripts/setup does).",
      kReleaseName, why, kReleaseName);
}

}  // namespace

void EnterEl1(uc_engine* uc) {
  auto setControl = [&](unsigned op1, uint64_t value) {
    uc_arm64_cp_reg r{};
    r.op0 = 3;
    r.op1 = op1;
    r.crn = 1;
    r.crm = 1;
    r.val = value;
    uc_reg_write(uc, UC_ARM64_REG_CP_REG, &r);
  };
  setControl(6, 1u << 10 | 1u);  // SCR_EL3: RW, NS
  setControl(4, 1ull << 31);     // HCR_EL2: RW
  writeReg(uc, UC_ARM64_REG_PSTATE, 0x3c5);
}

std::expected<const EmulatorInternals*, std::string> EmulatorInternals::get() {
  static const std::expected<EmulatorInternals, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

std::expected<EmulatorInternals, std::string> EmulatorInternals::load() {
  unsigned major = 0, minor = 0;
  unsigned version = uc_version(&major, &minor);
  if ((version >> 8) != kRelease) {
    return std::unexpected(unsupported(fmt::format("it is release {}.{}.{}", version >> 24,
                                                   (version >> 16) & 0xff, (version >> 8) & 0xff)));
  }
  EmulatorInternals in;
  auto find = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
  in.doInterrupt_ = reinterpret_cast<CpuFunction>(find("arm_cpu_do_interrupt_aarch64"));
  in.rebuildFlags_ = reinterpret_cast<CpuFunction>(find("arm_rebuild_hflags_aarch64"));
  in.debugRead_ = reinterpret_cast<DebugRead>(find("cpu_memory_rw_debug_aarch64"));
  in.debugTranslate_ =
      reinterpret_cast<DebugTranslate>(find("arm_cpu_get_phys_page_attrs_debug_aarch64"));
  in.ramOffset_ = reinterpret_cast<RamOffset>(find("qemu_ram_addr_from_host_aarch64"));
  in.invalidateRange_ = reinterpret_cast<InvalidateRange>(find("tb_invalidate_phys_range_aarch64"));
  if (!in.doInterrupt_ || !in.rebuildFlags_ || !in.debugRead_ || !in.debugTranslate_ ||
      !in.ramOffset_ || !in.invalidateRange_) {
    return std::unexpected(unsupported("it lacks the CPU functions the monitor calls"));
  }
  for (auto check : {&EmulatorInternals::selfCheck, &EmulatorInternals::wideDeviceCheck,
                     &EmulatorInternals::rewrittenCodeCheck}) {
    if (std::string why = (in.*check)(); !why.empty()) return std::unexpected(unsupported(why));
  }
  return in;
}

void* EmulatorInternals::cpu(uc_engine* uc) const {
  void* cs = nullptr;
  std::memcpy(&cs, reinterpret_cast<const char*>(uc) + kEngineCpu, sizeof cs);
  return cs;
}

// A guest of one page in a throwaway engine: its CPU found where expected,
// holding the registers written, an SVC taken to the vector table with the
// architecture's syndrome and return address, and the instruction read back
// through the guest's view of memory.
std::string EmulatorInternals::selfCheck() const {
  ScratchEngine engine;
  uc_engine* uc = engine.uc;
  if (uc == nullptr) return "it cannot open an engine";
  constexpr uint64_t kPage = 0x40000000, kVectors = kPage + 0x800, kMagic = 0x5a17c0de0ddba11ull;
  constexpr uint32_t kSvc = 0xd4000841;  // svc #0x42
  alignas(4096) static thread_local uint8_t page[4096];
  std::memset(page, 0, sizeof page);
  std::memcpy(page, &kSvc, 4);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM64_A72);
  if (uc_mem_map_ptr(uc, kPage, sizeof page, UC_PROT_ALL, page) != UC_ERR_OK) {
    return "it cannot map guest memory";
  }
  EnterEl1(uc);
  writeReg(uc, UC_ARM64_REG_X7, kMagic);
  writeReg(uc, UC_ARM64_REG_VBAR_EL1, kVectors);
  void* cs = nullptr;
  uint64_t x7 = 0;
  if (!safeRead(reinterpret_cast<const char*>(uc) + kEngineCpu, &cs, sizeof cs) || cs == nullptr ||
      !safeRead(static_cast<const char*>(cs) + kCpuState + kStateX0 + 7 * 8, &x7, sizeof x7) ||
      x7 != kMagic) {
    return "its engine is laid out differently";
  }
  struct Seen {
    const EmulatorInternals* in;
    uint32_t intno = 0;
  } seen{this};
  auto onInterrupt = [](uc_engine* uc, uint32_t intno, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->intno = intno;
    s->in->takeException(uc);
    uc_emu_stop(uc);
  };
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(+onInterrupt), &seen, 1, 0);
  uc_emu_start(uc, kPage, kPage + sizeof page, 0, 1);
  if (seen.intno != 2 || readReg(uc, UC_ARM64_REG_PC) != kVectors + 0x200 ||
      readReg(uc, UC_ARM64_REG_ESR_EL1) != 0x56000042 ||
      readReg(uc, UC_ARM64_REG_ELR_EL1) != kPage + 4) {
    return "it does not take a guest's SVC to its vectors";
  }
  uint32_t insn = 0;
  if (!readVirtual(uc, kPage, &insn, 4) || insn != kSvc) {
    return "it does not read guest memory as the guest sees it";
  }
  refreshCpuState(uc);
  return {};
}

// A device page in a throwaway engine, widened: an 8-byte load and store
// reach its callbacks once each, whole.
std::string EmulatorInternals::wideDeviceCheck() const {
  ScratchEngine engine;
  uc_engine* uc = engine.uc;
  if (uc == nullptr) return "it cannot open an engine";
  constexpr uint64_t kPage = 0x40000000, kDevice = 0x09000000, kMagic = 0x1122334455667788ull;
  // ldr x1, [x0]; str x1, [x0, #8]
  constexpr uint32_t kCode[] = {0xf9400001, 0xf9000401};
  alignas(4096) static thread_local uint8_t page[4096];
  std::memset(page, 0, sizeof page);
  std::memcpy(page, kCode, sizeof kCode);
  using Accesses = std::vector<std::pair<uint64_t, unsigned>>;
  struct Seen {
    Accesses reads, writes;
    uint64_t stored = 0;
  } seen;
  uc_cb_mmio_read_t read = [](uc_engine*, uint64_t offset, unsigned size, void* user) -> uint64_t {
    static_cast<Seen*>(user)->reads.emplace_back(offset, size);
    return kMagic;
  };
  uc_cb_mmio_write_t write = [](uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                void* user) {
    auto* s = static_cast<Seen*>(user);
    s->writes.emplace_back(offset, size);
    s->stored = value;
  };
  if (uc_mem_map_ptr(uc, kPage, sizeof page, UC_PROT_ALL, page) != UC_ERR_OK ||
      uc_mmio_map(uc, kDevice, 4096, read, &seen, write, &seen) != UC_ERR_OK) {
    return "it cannot map guest memory";
  }
  if (!widenDeviceAccesses(uc, kDevice, read, &seen)) {
    return "its device regions are laid out differently";
  }
  writeReg(uc, UC_ARM64_REG_X0, kDevice);
  uc_emu_start(uc, kPage, kPage + sizeof kCode, 0, 0);
  if (seen.reads != Accesses{{0, 8}} || seen.writes != Accesses{{8, 8}} || seen.stored != kMagic ||
      readReg(uc, UC_ARM64_REG_X1) != kMagic) {
    return "it does not pass a device its 8-byte accesses whole";
  }
  return {};
}

// A guest in a throwaway engine calls a function; its first instruction
// changes behind the emulator's back (as a device would write it); the guest
// invalidates it by address, as the architecture asks, and calls it again:
// the second call runs the new instruction.
std::string EmulatorInternals::rewrittenCodeCheck() const {
  ScratchEngine engine;
  uc_engine* uc = engine.uc;
  if (uc == nullptr) return "it cannot open an engine";
  constexpr uint64_t kPage = 0x40000000, kFunction = kPage + 0x100;
  constexpr uint32_t kReturnsTwo = 0xd2800040;  // movz x0, #2
  constexpr uint32_t kCode[] = {
      0x94000040,  // bl kFunction
      0xd50b7522,  // ic ivau, x2
      0x9400003e,  // bl kFunction
  };
  constexpr uint32_t kFunctionCode[] = {
      0xd2800020,  // movz x0, #1
      0xd65f03c0,  // ret
  };
  alignas(4096) static thread_local uint8_t page[4096];
  std::memset(page, 0, sizeof page);
  std::memcpy(page, kCode, sizeof kCode);
  std::memcpy(page + (kFunction - kPage), kFunctionCode, sizeof kFunctionCode);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM64_A72);
  if (uc_mem_map_ptr(uc, kPage, sizeof page, UC_PROT_ALL, page) != UC_ERR_OK) {
    return "it cannot map guest memory";
  }
  EnterEl1(uc);
  auto translated = physicalAddress(uc, kPage + 0x123);
  if (!translated || *translated != kPage + 0x123) {
    return "it does not translate guest addresses as expected";
  }
  struct Seen {
    const EmulatorInternals* in;
    uint8_t* page;
    unsigned invalidations = 0;
  } seen{this, page};
  auto onSys = [](uc_engine* uc, uc_arm64_reg, const uc_arm64_cp_reg* r, void* user) -> uint32_t {
    auto* s = static_cast<Seen*>(user);
    auto pa = s->in->physicalAddress(uc, r->val);
    if (!pa || *pa < kPage || *pa >= kPage + 4096) return 0;
    s->in->dropTranslations(uc, s->page + (*pa - kPage), 4);
    ++s->invalidations;
    return 0;
  };
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(+onSys), &seen, 1, 0,
              UC_ARM64_INS_SYS);
  writeReg(uc, UC_ARM64_REG_X2, kFunction);
  uc_emu_start(uc, kPage, kPage + 4, 0, 0);
  uint64_t first = readReg(uc, UC_ARM64_REG_X0);
  std::memcpy(page + (kFunction - kPage), &kReturnsTwo, 4);
  uc_emu_start(uc, kPage + 4, kPage + sizeof kCode, 0, 0);
  if (first != 1 || seen.invalidations != 1 || readReg(uc, UC_ARM64_REG_X0) != 2) {
    return "it does not drop the translations of code the guest rewrites";
  }
  return {};
}

bool EmulatorInternals::widenDeviceAccesses(uc_engine* uc, uint64_t begin, uc_cb_mmio_read_t read,
                                            void* readData) const {
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) != UC_ERR_OK) return false;
  uint32_t index = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (regions[i].begin == begin) index = i;
  }
  uc_free(regions);
  if (index == count) return false;
  // Every step is read without trusting it, and the region must be the one
  // mapped with these callbacks, its operations untouched so far.
  char* list = nullptr;
  char* region = nullptr;
  char* ops = nullptr;
  char* opaque = nullptr;
  void* callbacks[2] = {};
  uint8_t limits[32];
  if (!safeRead(reinterpret_cast<const char*>(uc) + kEngineRegions, &list, sizeof list) ||
      list == nullptr || !safeRead(list + index * sizeof(void*), &region, sizeof region) ||
      region == nullptr || !safeRead(region + kRegionOps, &ops, sizeof ops) ||
      !safeRead(region + kRegionOpaque, &opaque, sizeof opaque) || opaque == nullptr ||
      ops != opaque + kCallbacksOps || !safeRead(opaque, callbacks, sizeof callbacks) ||
      callbacks[0] != reinterpret_cast<void*>(read) || callbacks[1] != readData ||
      !safeRead(ops + kOpsLimits, limits, sizeof limits)) {
    return false;
  }
  for (uint8_t b : limits) {
    if (b != 0) return false;
  }
  uint32_t widest = 8;
  std::memcpy(ops + kOpsImplMax, &widest, sizeof widest);
  return true;
}

std::optional<uint64_t> EmulatorInternals::physicalAddress(uc_engine* uc, uint64_t address) const {
  uint32_t attributes[4] = {};  // the transaction's attributes, unused
  uint64_t pa = debugTranslate_(cpu(uc), address, attributes);
  if (pa == kNoAddress) return std::nullopt;
  return pa;
}

void EmulatorInternals::dropTranslations(uc_engine* uc, const void* host, size_t size) const {
  uint64_t offset = ramOffset_(uc, host);
  if (offset == kNoAddress) return;
  invalidateRange_(uc, offset, offset + size);
}

void EmulatorInternals::takeException(uc_engine* uc) const { doInterrupt_(cpu(uc)); }

bool EmulatorInternals::readVirtual(uc_engine* uc, uint64_t address, void* out, size_t size) const {
  return debugRead_(cpu(uc), address, out, size, false) == 0;
}

void EmulatorInternals::refreshCpuState(uc_engine* uc) const {
  rebuildFlags_(static_cast<char*>(cpu(uc)) + kCpuState);
}

}  // namespace hv
