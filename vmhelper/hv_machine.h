// The arm64 virtual machine proper, as far as its core goes: guest RAM, the
// MMIO bus, the in-kernel GICv3 and the vCPU threads, and how the machine
// ends. The firmware banks and the devices hang off it.
//
//   auto memory = GuestMemory::create(hv, Layout::ram, size);
//   HVMachine machine(hv, std::move(*memory), cpus);
//   machine.setOnExit([](MachineExit e) { ... });   // before anything runs
//   machine.bus().add(Layout::uart, Layout::uartSize, &uart);
//   if (auto gic = machine.createGIC(); !gic) ...
//   if (auto started = machine.startVCPUs(offset); !started) ...
//   machine.vcpus()[0]->powerOn(entry, dtb);
//   ...
//   machine.destroy();                               // or the guest ends it
//
// Thread-safety: end, ended, vcpu(mpidr) and the accessors may be called from
// any thread once the vCPUs run; building (bus regions, GIC, vCPUs, the exit
// handler) happens on one thread before that.
#ifndef VMHELPER_HV_MACHINE_H_
#define VMHELPER_HV_MACHINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/hv/hypervisor.h"
#include "vmhelper/guest_memory.h"
#include "vmhelper/mmio_bus.h"
#include "vmhelper/vcpu.h"
#include "vmhelper/vmm_error.h"

namespace vz {

struct MachineExit {
  enum class Kind { kFailed, kOff, kReset };
  Kind kind = Kind::kOff;
  std::string text;  // why, for kFailed

  static MachineExit failed(std::string text) { return {Kind::kFailed, std::move(text)}; }
  static MachineExit off() { return {Kind::kOff, {}}; }
  static MachineExit reset() { return {Kind::kReset, {}}; }
};

class HVMachine {
 public:
  HVMachine(hv::Hypervisor& hv, std::unique_ptr<GuestMemory> memory, int cpus);
  // Destroys the machine when that has not happened.
  ~HVMachine();
  HVMachine(const HVMachine&) = delete;
  HVMachine& operator=(const HVMachine&) = delete;

  hv::Hypervisor& hv() { return hv_; }
  GuestMemory& memory() { return *memory_; }
  MMIOBus& bus() { return bus_; }
  int cpus() const { return cpus_; }
  const std::vector<std::unique_ptr<VCPU>>& vcpus() const { return vcpus_; }

  // Creates the GICv3 at the board's addresses, after checking that the
  // hypervisor's sizes fit them and that its SPIs cover the devices'.
  std::expected<void, HVError> createGIC();
  uint64_t gicDistSize() const { return gicDistSize_; }
  uint64_t gicRedistSize() const { return gicRedistSize_; }
  uint32_t virtualTimerPPI() const { return virtualTimerPPI_; }
  uint32_t physicalTimerPPI() const { return physicalTimerPPI_; }

  // Maps a copy of the firmware image into the guest at 0, readable and
  // executable only, its length rounded up to the host page.
  MonitorResult<> mapFirmware(std::span<const uint8_t> image);
  const uint8_t* firmwareHost() const { return firmwareHost_; }
  uint64_t firmwareSize() const { return firmwareSize_; }

  // Creates every vCPU on its thread and waits until each is parked or has
  // failed; the first failure in index order. vtimerOffset is the host time
  // at which the machine starts.
  MonitorResult<> startVCPUs(uint64_t vtimerOffset);

  // The vCPU whose affinity is mpidr's Aff3..Aff0, or nullptr.
  VCPU* vcpu(uint64_t mpidr);

  // REQUIRES: called before any vCPU runs. Called once, on the thread that
  // ends the machine.
  void setOnExit(std::function<void(const MachineExit&)> onExit) { onExit_ = std::move(onExit); }
  // Ends the machine once: every vCPU is halted and onExit learns why.
  void end(const MachineExit& exit);
  bool ended();
  // Ends the machine without a report and waits for the vCPU threads.
  void destroy();

 private:
  // Marks the machine ended; false when it already was.
  bool markExited();
  void haltAll();

  hv::Hypervisor& hv_;
  std::unique_ptr<GuestMemory> memory_;
  const int cpus_;
  MMIOBus bus_;
  std::vector<std::unique_ptr<VCPU>> vcpus_;
  std::mutex exitLock_;
  bool exited_ = false;  // guarded by exitLock_
  dispatch::Group threads_;
  std::function<void(const MachineExit&)> onExit_ = [](const MachineExit&) {};
  uint8_t* firmwareHost_ = nullptr;
  uint64_t firmwareSize_ = 0;
  uint64_t gicDistSize_ = 0;
  uint64_t gicRedistSize_ = 0;
  uint32_t virtualTimerPPI_ = 11;
  uint32_t physicalTimerPPI_ = 14;
};

}  // namespace vz

#endif  // VMHELPER_HV_MACHINE_H_
