// A GICv3 for the executing backend: the distributor, one redistributor per
// vCPU and the CPU interface's system registers, with one security state and
// every interrupt in group 1, which is what the firmware and Linux use on a
// virtual machine. The backend routes the guest's accesses here and asks,
// between blocks of guest code, whether a vCPU has an interrupt to take.
//
//   hv::Gicv3 gic(0x8000000, 0x80a0000);
//   gic.addCpu(0);                        // vCPU index 0, affinity 0
//   gic.setLevel(-1, 33, true);           // an SPI raised by a device
//   if (gic.hasPending(0)) ... enter the IRQ vector ...
//
// Thread-safety: every method may be called from any thread.
#ifndef PLATFORM_HV_GICV3_H_
#define PLATFORM_HV_GICV3_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace hv {

class Gicv3 {
 public:
  static constexpr uint32_t kIntids = 1020;  // SGIs, PPIs and SPIs
  static constexpr uint64_t kDistributorSize = 0x10000;
  static constexpr uint64_t kRedistributorSize = 0x20000;
  static constexpr uint32_t kSpurious = 1023;

  Gicv3(uint64_t distributorBase, uint64_t redistributorBase);

  // Adds the next CPU interface, for the vCPU with this affinity (MPIDR_EL1
  // Aff3..Aff0); returns its index. Set again when the affinity changes.
  int addCpu(uint64_t affinity);
  void setAffinity(int cpu, uint64_t affinity);

  // Whether addr falls in the distributor or a redistributor frame.
  bool claims(uint64_t addr) const;
  uint64_t read(uint64_t addr, unsigned size);
  void write(uint64_t addr, unsigned size, uint64_t value);

  // A CPU interface register (op0:op1:CRn:CRm:op2 as MRS names it); nothing
  // when it is not one.
  std::optional<uint64_t> readSysReg(int cpu, uint16_t encoding);
  bool writeSysReg(int cpu, uint16_t encoding, uint64_t value);

  // The line of an SPI (cpu -1) or of a CPU's PPI.
  void setLevel(int cpu, uint32_t intid, bool level);
  // Whether the CPU has an interrupt its interface would signal now.
  bool hasPending(int cpu);

 private:
  struct Irq {
    bool enabled = false;
    bool latched = false;  // pending by an edge, a write or an SGI
    bool level = false;
    bool active = false;
    bool edge = false;
    uint8_t priority = 0;
    uint64_t route = 0;  // SPIs: IROUTER
  };
  struct Cpu {
    uint64_t affinity = 0;
    std::array<Irq, 32> local{};
    uint8_t pmr = 0;
    bool group1 = false;
    uint64_t bpr1 = 0;
    uint64_t ctlr = 0;
    std::vector<uint32_t> activeStack;  // acknowledged, not yet dropped
    bool asleep = true;
  };

  Irq* irqLocked(int cpu, uint32_t intid);
  bool pendingLocked(const Irq& irq) const;
  int targetLocked(uint32_t intid) const;
  uint32_t highestLocked(int cpu);
  uint8_t runningPriorityLocked(const Cpu& c);
  uint32_t bitsLocked(int cpu, uint32_t first, bool Irq::*field);
  void setBitsLocked(int cpu, uint32_t first, uint32_t mask, bool Irq::*field, bool to);
  uint64_t distributorLocked(uint64_t offset, unsigned size, std::optional<uint64_t> write);
  uint64_t redistributorLocked(int cpu, uint64_t offset, unsigned size,
                               std::optional<uint64_t> write);
  uint64_t banked(int cpu, uint64_t offset, unsigned size, std::optional<uint64_t> write);

  const uint64_t distBase_;
  const uint64_t redistBase_;
  mutable std::mutex mu_;
  uint32_t ctlr_ = 0;
  std::array<Irq, kIntids> spis_{};  // indexed by INTID; 0..31 unused
  uint32_t lastEnabledSpi_ = 31;     // bounds the search for a pending SPI
  std::vector<Cpu> cpus_;
};

}  // namespace hv

#endif  // PLATFORM_HV_GICV3_H_
