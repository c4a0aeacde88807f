// One guest processor: a host thread named "vcpu" and its index that creates
// the hypervisor vCPU, parks until powered on, then runs the guest and handles
// its exits: waits for interrupts, PSCI calls over HVC and SMC, trapped system
// registers, and loads and stores to device memory through the MMIO bus.
//
//   auto& cpu = *machine.vcpus()[0];
//   startup.enter(); threads.enter();
//   cpu.spawn(startup, threads);
//   startup.wait();                       // then check cpu.createError()
//   cpu.powerOn(entry, dtbAddress);       // leaves parking at entry
//   ...
//   cpu.halt();                           // the thread leaves threads soon after
//
// Guest misbehaviour that hardware tolerates (registers it cannot see,
// addresses with nothing behind them) is logged once per vCPU and key; what
// the monitor cannot handle ends the machine with `failed`.
//
// Thread-safety: powerOn, halt and isOn may be called from any thread; the
// rest of the state belongs to the vCPU's own thread. The vCPU's lock is
// never held while it runs guest code or calls a device.
#ifndef VMHELPER_MACHINE_VCPU_H_
#define VMHELPER_MACHINE_VCPU_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/group.h"
#include "platform/hv/hypervisor.h"
#include "vmhelper/monitor/vmm_error.h"

namespace vz {

class HVMachine;

// Aff0 = index mod 16, Aff1 = index / 16.
inline uint64_t mpidr(int index) {
  return static_cast<uint64_t>(index % 16) | static_cast<uint64_t>(index / 16) << 8;
}

class VCPU {
 public:
  VCPU(int index, HVMachine& machine, uint64_t vtimerOffset);
  VCPU(const VCPU&) = delete;
  VCPU& operator=(const VCPU&) = delete;

  // Starts the thread. REQUIRES: startup and threads each entered once for
  // this vCPU; the thread leaves each once.
  void spawn(dispatch::Group& startup, dispatch::Group& threads);
  // Asks the parked vCPU to start at entry with X0 = context; false when it
  // is on or already asked.
  bool powerOn(uint64_t entry, uint64_t context);
  // Makes the thread leave: at once when parked, at its next exit when running.
  void halt();
  bool isOn();
  // Why creating the vCPU failed. REQUIRES: the start-up group was left.
  const std::optional<MonitorError>& createError() const { return createError_; }

  const int index;
  const uint64_t mpidr;

 private:
  struct PowerOn {
    uint64_t entry;
    uint64_t context;
  };
  enum class Next { kRun, kPark };

  void threadMain(dispatch::Group& startup, dispatch::Group& threads);
  // Creates the vCPU and gives it what the guest expects; false (with
  // createError_ set and nothing left behind) when that failed.
  bool startUp();
  MonitorResult<> fixGicField();
  // Waits for a power-on request; nothing once halted.
  std::optional<PowerOn> park();
  void runLoop();
  Next handleException();
  Next hypercall();
  void trappedSysReg(uint64_t syndrome);
  Next dataAbort(uint64_t syndrome);
  void warnOnce(uint64_t key, const std::string& message);
  void fail(const std::string& text);

  uint64_t reg(hv::Reg r);
  void setReg(hv::Reg r, uint64_t value);
  void advancePC();

  HVMachine& machine_;
  hv::Hypervisor& hv_;
  const uint64_t vtimerOffset_;
  hv::VcpuId id_ = 0;
  const hv::VcpuExit* exitInfo_ = nullptr;
  std::optional<MonitorError> createError_;

  std::mutex mu_;
  std::condition_variable cond_;
  bool on_ = false;                 // guarded by mu_
  std::optional<PowerOn> pending_;  // guarded by mu_
  bool halted_ = false;             // guarded by mu_
  bool created_ = false;            // guarded by mu_

  // A guest can reach any number of registers and addresses: past this many
  // keys, one line says the rest go unlogged, and the set stops growing.
  static constexpr std::size_t maxWarnings = 64;
  std::set<uint64_t> warnedRegs_;  // the vCPU's own thread only
  bool warningsSpent_ = false;     // the vCPU's own thread only
};

}  // namespace vz

#endif  // VMHELPER_MACHINE_VCPU_H_
