/*
 * Emulates a GICv3 interrupt controller in software, with memory-mapped frames, CPU interface
 * registers and device lines all acting on one set of interrupt records. Devices and SGIs mark
 * interrupts pending, and the guest's register writes decide enable, priority and route.
 * highestLocked() weighs these for a vCPU, and both hasPending() and the acknowledge register rely
 * on its answer. Acknowledging makes an interrupt active and pushes it on the vCPU's stack, and
 * end-of-interrupt takes it off. Public methods take the one non-recursive mutex and the private
 * helpers expect it held, so a public method must not call another.
 */
#include "platform/hv/gicv3.h"

#include <algorithm>

namespace hv {
namespace {

constexpr uint16_t enc(unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
  // The fields are 2, 3, 4, 4 and 3 bits wide and fill 16 bits exactly. kPmr is 0xc000 | 4 << 7 |
  // 6 << 3 = 0xc230.
  return static_cast<uint16_t>(op0 << 14 | op1 << 11 | crn << 7 | crm << 3 | op2);
}

constexpr uint16_t kPmr = enc(3, 0, 4, 6, 0);
constexpr uint16_t kIar0 = enc(3, 0, 12, 8, 0);
constexpr uint16_t kEoir0 = enc(3, 0, 12, 8, 1);
constexpr uint16_t kHppir0 = enc(3, 0, 12, 8, 2);
constexpr uint16_t kBpr0 = enc(3, 0, 12, 8, 3);
constexpr uint16_t kAp0r0 = enc(3, 0, 12, 8, 4);
constexpr uint16_t kAp1r0 = enc(3, 0, 12, 9, 0);
constexpr uint16_t kDir = enc(3, 0, 12, 11, 1);
constexpr uint16_t kRpr = enc(3, 0, 12, 11, 3);
constexpr uint16_t kSgi1r = enc(3, 0, 12, 11, 5);
constexpr uint16_t kAsgi1r = enc(3, 0, 12, 11, 6);
constexpr uint16_t kSgi0r = enc(3, 0, 12, 11, 7);
constexpr uint16_t kIar1 = enc(3, 0, 12, 12, 0);
constexpr uint16_t kEoir1 = enc(3, 0, 12, 12, 1);
constexpr uint16_t kHppir1 = enc(3, 0, 12, 12, 2);
constexpr uint16_t kBpr1 = enc(3, 0, 12, 12, 3);
constexpr uint16_t kCtlr = enc(3, 0, 12, 12, 4);
constexpr uint16_t kSre = enc(3, 0, 12, 12, 5);
constexpr uint16_t kIgrpen0 = enc(3, 0, 12, 12, 6);
constexpr uint16_t kIgrpen1 = enc(3, 0, 12, 12, 7);

constexpr uint8_t kPriorityMask = 0xf8;  // five priority bits
constexpr uint32_t kPidr2 = 0x3b;        // architecture version 3
// Keeps Aff3 in bits 32 to 39 and Aff2..Aff0 in bits 0 to 23. The MPIDR_EL1 flag bits between them
// would spoil the equality test in targetLocked(), so 0x80000001 is stored as 1.
constexpr uint64_t kAffinityMask = 0xff00ffffffull;

// The bytes of a 32-bit register an access of size at offset touches.
uint64_t extract(uint32_t reg, uint64_t offset, unsigned size) {
  // Registers are little-endian, so a one-byte read at offset 2 of a word shifts by 16 and yields
  // bits 16 to 23.
  unsigned shift = (offset & 3) * 8;
  uint64_t v = reg >> shift;
  // Sizes of four and up skip the mask, since a size of 8 would shift by 64, which is undefined.
  return size >= 4 ? v : v & ((1ull << (size * 8)) - 1);
}

}  // namespace

Gicv3::Gicv3(uint64_t distributorBase, uint64_t redistributorBase)
    : distBase_(distributorBase), redistBase_(redistributorBase) {
  // Route 0 names affinity 0, so until the guest writes a route an SPI goes to the vCPU with that
  // affinity.
  for (auto& irq : spis_) irq.route = 0;
}

int Gicv3::addCpu(uint64_t affinity) {
  std::lock_guard lock(mu_);
  // Growing the vector can move every Cpu, so references into cpus_ hold only while the lock is
  // held. The index returned also fixes which redistributor frame belongs to the vCPU.
  cpus_.push_back(Cpu{});
  cpus_.back().affinity = affinity & kAffinityMask;
  // SGIs are edge-triggered, PPIs level.
  for (uint32_t i = 0; i < 16; ++i) cpus_.back().local[i].edge = true;
  return static_cast<int>(cpus_.size()) - 1;
}

void Gicv3::setAffinity(int cpu, uint64_t affinity) {
  std::lock_guard lock(mu_);
  if (cpu >= 0 && cpu < static_cast<int>(cpus_.size())) {
    cpus_[cpu].affinity = affinity & kAffinityMask;
  }
}

bool Gicv3::claims(uint64_t addr) const {
  std::lock_guard lock(mu_);
  if (addr >= distBase_ && addr < distBase_ + kDistributorSize) return true;
  // The redistributor region grows by one 0x20000 frame pair with each added vCPU, which is why
  // even this address test needs the lock.
  return addr >= redistBase_ && addr < redistBase_ + kRedistributorSize * cpus_.size();
}

// Finds the record behind an INTID: 0 to 31 are private to a vCPU, 32 to 1019 are shared and
// ignore cpu. Null comes back for a private INTID without a valid vCPU, such as cpu -1, and for
// 1020 and up, so callers must check unless the INTID came from highestLocked().
Gicv3::Irq* Gicv3::irqLocked(int cpu, uint32_t intid) {
  if (intid < 32) {
    if (cpu < 0 || cpu >= static_cast<int>(cpus_.size())) return nullptr;
    return &cpus_[cpu].local[intid];
  }
  return intid < kIntids ? &spis_[intid] : nullptr;
}

// An edge interrupt is pending only through its latch. A level one also follows its line, so it
// stops being pending when the device lowers the line, unless a write or an SGI latched it.
bool Gicv3::pendingLocked(const Irq& irq) const { return irq.latched || (!irq.edge && irq.level); }

int Gicv3::targetLocked(uint32_t intid) const {
  const Irq& irq = spis_[intid];
  // Bit 31 of the route lets any vCPU take the interrupt; this model settles on vCPU 0.
  if (irq.route & (1ull << 31)) return cpus_.empty() ? -1 : 0;
  for (size_t i = 0; i < cpus_.size(); ++i) {
    if (cpus_[i].affinity == (irq.route & kAffinityMask)) return static_cast<int>(i);
  }
  // No vCPU has the routed affinity, so the SPI stays pending without a target until the route or
  // an affinity changes.
  return -1;
}

uint8_t Gicv3::runningPriorityLocked(const Cpu& c) {
  // 0xff is the idle priority. Lower numbers are more urgent, so any priority the guest can set,
  // 0xf8 at most, beats it.
  if (c.activeStack.empty()) return 0xff;
  // The index comes from pointer arithmetic, so c must be an element of cpus_ and not a copy.
  const Irq* irq = irqLocked(static_cast<int>(&c - cpus_.data()), c.activeStack.back());
  return irq ? irq->priority : 0xff;
}

// Picks the INTID the vCPU would take now, or kSpurious, without changing any state. The caller
// must have checked cpu.
uint32_t Gicv3::highestLocked(int cpu) {
  Cpu& c = cpus_[cpu];
  if (!(ctlr_ & 2) || !c.group1) return kSpurious;
  uint32_t best = kSpurious;
  // One above the largest 8-bit priority, so the first eligible interrupt is always accepted.
  unsigned bestPriority = 0x100;
  auto consider = [&](uint32_t intid, const Irq& irq) {
    // An active interrupt is passed over even if its line is still high, which keeps a level
    // interrupt from being taken again before it is deactivated.
    if (!irq.enabled || irq.active || !pendingLocked(irq)) return;
    // The strict comparison with ascending INTIDs gives ties to the lowest INTID.
    if (irq.priority < bestPriority) {
      best = intid;
      bestPriority = irq.priority;
    }
  };
  for (uint32_t i = 0; i < 32; ++i) consider(i, c.local[i]);
  for (uint32_t i = 32; i <= lastEnabledSpi_; ++i) {
    // The cheap tests come first so that targetLocked(), which scans the vCPUs, runs only for SPIs
    // that are enabled and pending.
    if (spis_[i].enabled && pendingLocked(spis_[i]) && targetLocked(i) == cpu)
      consider(i, spis_[i]);
  }
  if (best == kSpurious) return best;
  // The priority must be strictly below both the mask and the running priority. With 0x80 running,
  // a second 0x80 waits while 0x78 preempts.
  if (bestPriority >= c.pmr || bestPriority >= runningPriorityLocked(c)) return kSpurious;
  return best;
}

bool Gicv3::hasPending(int cpu) {
  std::lock_guard lock(mu_);
  if (cpu < 0 || cpu >= static_cast<int>(cpus_.size())) return false;
  return highestLocked(cpu) != kSpurious;
}

void Gicv3::setLevel(int cpu, uint32_t intid, bool level) {
  std::lock_guard lock(mu_);
  Irq* irq = irqLocked(cpu, intid);
  if (irq == nullptr) return;
  // Only a rise from low to high latches an edge interrupt. Raising a line that is already high
  // adds nothing, and lowering it leaves the latch set.
  if (irq->edge && level && !irq->level) irq->latched = true;
  irq->level = level;
}

uint32_t Gicv3::bitsLocked(int cpu, uint32_t first, bool Irq::*field) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    // The last word starts at INTID 992 and reaches 1023, so its top four bits have no record and
    // read as zero.
    Irq* irq = irqLocked(cpu, first + i);
    if (irq != nullptr && irq->*field) v |= 1u << i;
  }
  return v;
}

void Gicv3::setBitsLocked(int cpu, uint32_t first, uint32_t mask, bool Irq::*field, bool to) {
  for (uint32_t i = 0; i < 32; ++i) {
    // Zero bits leave their interrupts alone, as the set and clear registers require; the guest
    // can change one interrupt without reading the others first.
    if (!(mask & (1u << i))) continue;
    if (Irq* irq = irqLocked(cpu, first + i)) irq->*field = to;
  }
}

// The registers a distributor and an SGI frame share, for the interrupts
// from first on: enables, pending, active, priorities and configuration.
uint64_t Gicv3::banked(int cpu, uint64_t offset, unsigned size, std::optional<uint64_t> write) {
  // Turns a register offset into the first INTID of its word, 32 per four bytes: 0x104 in the bank
  // at 0x100 gives 32.
  auto word = [&](uint64_t base) { return static_cast<uint32_t>((offset - base) / 4 * 32); };
  auto bitReg = [&](uint64_t set, bool Irq::*field, bool clear) -> std::optional<uint64_t> {
    uint32_t first = word(set);
    if (write) {
      setBitsLocked(cpu, first, static_cast<uint32_t>(*write), field, !clear);
      return 0;
    }
    return bitsLocked(cpu, first, field);
  };
  // The group registers are fixed at all ones, placing every interrupt in group 1.
  if (offset >= 0x80 && offset < 0x100) return write ? 0 : extract(0xffffffff, offset, size);
  if (offset >= 0x100 && offset < 0x180) return *bitReg(0x100, &Irq::enabled, false);
  if (offset >= 0x180 && offset < 0x200) return *bitReg(0x180, &Irq::enabled, true);
  if (offset >= 0x200 && offset < 0x280) return *bitReg(0x200, &Irq::latched, false);
  // Clears the latch only; a level interrupt whose line is high is still pending afterwards.
  if (offset >= 0x280 && offset < 0x300) return *bitReg(0x280, &Irq::latched, true);
  if (offset >= 0x300 && offset < 0x380) return *bitReg(0x300, &Irq::active, false);
  if (offset >= 0x380 && offset < 0x400) return *bitReg(0x380, &Irq::active, true);
  if (offset >= 0x400 && offset < 0x400 + kIntids) {
    // Priorities take one byte per interrupt, so the offset is the INTID itself: a four-byte write
    // at 0x420 sets 32 to 35.
    uint32_t first = static_cast<uint32_t>(offset - 0x400);
    uint64_t v = 0;
    for (unsigned i = 0; i < size && i < 4; ++i) {
      Irq* irq = irqLocked(cpu, first + i);
      if (irq == nullptr) continue;
      if (write) {
        // The low three bits are dropped, so 0xa5 is stored and read back as 0xa0.
        irq->priority = static_cast<uint8_t>((*write >> (8 * i)) & kPriorityMask);
      } else {
        v |= uint64_t{irq->priority} << (8 * i);
      }
    }
    return v;
  }
  if (offset >= 0xc00 && offset < 0xd00) {
    // Configuration takes two bits per interrupt, 16 to a word, and the upper bit of each pair
    // means edge. At 0xc08 the first INTID is 32, and bit 3 makes 33 edge-triggered.
    uint32_t first = static_cast<uint32_t>((offset - 0xc00) / 4 * 16);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      Irq* irq = irqLocked(cpu, first + i);
      if (irq == nullptr) continue;
      // Writes skip INTIDs below 16, so SGIs keep the edge setting addCpu() gave them.
      if (write && first + i >= 16) {
        irq->edge = (*write >> (2 * i + 1)) & 1;
      } else if (irq->edge) {
        v |= 2u << (2 * i);
      }
    }
    return write ? 0 : extract(v, offset, size);
  }
  return 0;  // reserved and group-modifier registers: zero, writes ignored
}

uint64_t Gicv3::distributorLocked(uint64_t offset, unsigned size, std::optional<uint64_t> write) {
  switch (offset & ~uint64_t{3}) {
    case 0x0:  // CTLR: one security state, affinity routing on
      if (write) ctlr_ = static_cast<uint32_t>(*write) & 3;
      // Bits 4 and 6 report affinity routing and the single security state whatever was written.
      // With group 1 enabled the register reads 0x52.
      return extract(ctlr_ | 1u << 4 | 1u << 6, offset, size);
    case 0x4:  // TYPER: 1020 INTIDs, 10 ID bits
      return extract(31 | 9u << 19, offset, size);
    case 0x8:  // IIDR
      return 0;
    case 0xffe8:
      return extract(kPidr2, offset, size);
    default:
      break;
  }
  // Routes are eight bytes apart and start at INTID 32, since 0x6000 + 32 * 8 = 0x6100.
  if (offset >= 0x6100 && offset < 0x6000 + 8 * uint64_t{kIntids}) {
    uint32_t intid = static_cast<uint32_t>((offset - 0x6000) / 8);
    Irq& irq = spis_[intid];
    bool high = offset & 4;
    if (write) {
      uint64_t keep = high ? 0xffffffffull : 0xffffffff00000000ull;
      uint64_t value = high ? (*write & 0xffffffff) << 32 : (*write & 0xffffffff);
      irq.route = (irq.route & keep) | value;
      return 0;
    }
    return high ? irq.route >> 32 : irq.route & 0xffffffff;
  }
  // The SGI and PPI bits of the distributor are the redistributors' with
  // affinity routing on.
  if (offset >= 0x80 && offset < 0x400 && (offset & 0x7f) < 4) return 0;
  if (offset >= 0x400 && offset < 0x420) return 0;
  if (offset >= 0xc00 && offset < 0xc08) return 0;
  uint64_t v = banked(-1, offset, size, write);
  if (write && offset >= 0x100 && offset < 0x180) {
    // Runs after banked() has stored the new enables and looks for the highest enabled SPI. The
    // bound only grows; after a disable it is merely loose, because highestLocked() still tests
    // each enable.
    for (uint32_t i = kIntids - 1; i >= 32; --i) {
      if (spis_[i].enabled) {
        lastEnabledSpi_ = std::max(lastEnabledSpi_, i);
        break;
      }
    }
  }
  return v;
}

uint64_t Gicv3::redistributorLocked(int cpu, uint64_t offset, unsigned size,
                                    std::optional<uint64_t> write) {
  Cpu& c = cpus_[cpu];
  // The second 64 KiB frame holds the vCPU's SGI and PPI registers, laid out like the
  // distributor's, so banked() serves both.
  if (offset >= 0x10000) return banked(cpu, offset - 0x10000, size, write);
  switch (offset & ~uint64_t{3}) {
    case 0x8: {  // TYPER, low half: processor number, last frame
      uint32_t v = static_cast<uint32_t>(cpu) << 8;
      // The last-frame bit tells a guest walking the frames where to stop. It follows the vCPU
      // count, so it moves when addCpu() adds another.
      if (cpu + 1 == static_cast<int>(cpus_.size())) v |= 1u << 4;
      return extract(v, offset, size);
    }
    case 0xc: {  // TYPER, high half: the affinity
      uint64_t a = c.affinity;
      // Packs Aff3 down next to the other three fields: affinity 0x100000002 reads as 0x01000002.
      uint32_t v = static_cast<uint32_t>((a & 0xffffff) | ((a >> 32) & 0xff) << 24);
      return extract(v, offset, size);
    }
    case 0x14:  // WAKER
      if (write) c.asleep = (*write >> 1) & 1;
      // Bit 2, the children-asleep status, follows the sleep request in bit 1 at once, so a guest
      // polling after clearing the request finishes on its first read.
      return extract(c.asleep ? 6u : 0u, offset, size);
    case 0xffe8:
      return extract(kPidr2, offset, size);
    default:
      return 0;
  }
}

uint64_t Gicv3::read(uint64_t addr, unsigned size) {
  std::lock_guard lock(mu_);
  if (addr >= distBase_ && addr < distBase_ + kDistributorSize) {
    return distributorLocked(addr - distBase_, size, std::nullopt);
  }
  // Expects an address that claims() accepts, as the subtraction is unsigned.
  uint64_t off = addr - redistBase_;
  int cpu = static_cast<int>(off / kRedistributorSize);
  if (cpu >= static_cast<int>(cpus_.size())) return 0;
  return redistributorLocked(cpu, off % kRedistributorSize, size, std::nullopt);
}

void Gicv3::write(uint64_t addr, unsigned size, uint64_t value) {
  std::lock_guard lock(mu_);
  if (addr >= distBase_ && addr < distBase_ + kDistributorSize) {
    distributorLocked(addr - distBase_, size, value);
    return;
  }
  uint64_t off = addr - redistBase_;
  int cpu = static_cast<int>(off / kRedistributorSize);
  if (cpu >= static_cast<int>(cpus_.size())) return;
  redistributorLocked(cpu, off % kRedistributorSize, size, value);
}

std::optional<uint64_t> Gicv3::readSysReg(int cpu, uint16_t encoding) {
  std::lock_guard lock(mu_);
  if (cpu < 0 || cpu >= static_cast<int>(cpus_.size())) return std::nullopt;
  Cpu& c = cpus_[cpu];
  switch (encoding) {
    case kPmr:
      return c.pmr;
    case kIar1: {
      uint32_t id = highestLocked(cpu);
      // Returns before any state changes, so a spurious acknowledge needs no end-of-interrupt.
      if (id == kSpurious) return id;
      Irq* irq = irqLocked(cpu, id);
      irq->active = true;
      // The latch is spent here, so an edge or SGI arriving while the interrupt is active latches
      // it again and is delivered after deactivation.
      irq->latched = false;
      // Only an interrupt more urgent than the running one gets here, so the back of the stack is
      // the most urgent as long as active priorities are not rewritten.
      c.activeStack.push_back(id);
      return id;
    }
    case kHppir1:
      return highestLocked(cpu);
    case kIar0:
    case kHppir0:
      return kSpurious;
    case kRpr:
      return runningPriorityLocked(c);
    case kBpr0:
    case kBpr1:
      return c.bpr1;
    case kCtlr:
      return c.ctlr | 4u << 8;  // five priority bits, 16-bit INTIDs
    case kSre:
      return 7;  // system registers on, IRQ and FIQ bypass off
    case kIgrpen0:
      return 0;
    case kIgrpen1:
      return c.group1 ? 1 : 0;
    case kAp0r0:
      return 0;
    case kAp1r0: {
      uint64_t v = 0;
      for (uint32_t id : c.activeStack) {
        // One bit per priority level, 32 in all: an active priority of 0xa0 sets bit 20.
        if (Irq* irq = irqLocked(cpu, id)) v |= 1ull << (irq->priority >> 3);
      }
      return v;
    }
    default:
      return std::nullopt;
  }
}

bool Gicv3::writeSysReg(int cpu, uint16_t encoding, uint64_t value) {
  std::lock_guard lock(mu_);
  if (cpu < 0 || cpu >= static_cast<int>(cpus_.size())) return false;
  Cpu& c = cpus_[cpu];
  auto deactivate = [&](uint32_t id) {
    if (Irq* irq = irqLocked(cpu, id)) irq->active = false;
  };
  switch (encoding) {
    case kPmr:
      // A guest writing 0xff gets 0xf8, so an interrupt at priority 0xf8 is still masked.
      c.pmr = static_cast<uint8_t>(value & kPriorityMask);
      return true;
    case kEoir1: {
      auto id = static_cast<uint32_t>(value & 0xffffff);
      auto it = std::find(c.activeStack.rbegin(), c.activeStack.rend(), id);
      // Drops the newest matching entry, which lowers the running priority. The base() of the next
      // reverse iterator is the forward iterator to that same element. An INTID not on the stack
      // changes nothing here.
      if (it != c.activeStack.rend()) c.activeStack.erase(std::next(it).base());
      // With EOImode set, ending only drops the priority, and the interrupt stays active until the
      // guest writes kDir. Otherwise both happen together.
      if (!(c.ctlr & 2)) deactivate(id);
      return true;
    }
    case kDir:
      deactivate(static_cast<uint32_t>(value & 0xffffff));
      return true;
    case kBpr0:
    case kBpr1:
      c.bpr1 = value & 7;
      return true;
    case kCtlr:
      c.ctlr = value & 2;  // EOImode
      return true;
    case kIgrpen1:
      c.group1 = value & 1;
      return true;
    case kSgi1r:
    case kAsgi1r: {
      auto id = static_cast<uint32_t>((value >> 24) & 15);
      bool all = value & (1ull << 40);
      uint64_t cluster =
          ((value >> 16) & 0xff) << 8 | ((value >> 32) & 0xff) << 16 | ((value >> 48) & 0xff) << 32;
      for (size_t i = 0; i < cpus_.size(); ++i) {
        uint64_t a = cpus_[i].affinity;
        // With bit 40 set, every vCPU but the sender is hit. Otherwise the low 16 bits list Aff0
        // values within the cluster: value 0x1000005 sends SGI 1 to affinities 0 and 2.
        bool hit = all ? static_cast<int>(i) != cpu
                       : (a & ~uint64_t{0xff}) == cluster && (a & 0xff) < 16 &&
                             (value & (1ull << (a & 0xff)));
        if (hit) cpus_[i].local[id].latched = true;
      }
      return true;
    }
    case kEoir0:
    case kSre:
    case kIgrpen0:
    case kAp0r0:
    case kAp1r0:
    case kSgi0r:
      // Accepted without effect; true tells the caller the register exists, unlike the default
      // case.
      return true;
    default:
      return false;
  }
}

}  // namespace hv
