// The arm64 virtual machine proper: guest RAM, the MMIO bus with the UART,
// the clock, the variable store and the PCI host, the in-kernel GICv3, the
// firmware tables and device tree, the vCPU threads, and how the machine
// ends.
//
// The whole board, as the helper builds it:
//
//   auto machine = HVMachine::create(hv, std::move(config), console);
//   (*machine)->addVirtio(block);                    // slots from 1
//   (*machine)->setOnExit([](const MachineExit& e) { ... });
//   if (auto started = (*machine)->start(); !started) ... destroy() ...
//   (*machine)->pressPowerButton();                  // the guest decides
//
// Or only the core, for tests of the vCPUs and devices:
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
#ifndef VMHELPER_MACHINE_HV_MACHINE_H_
#define VMHELPER_MACHINE_HV_MACHINE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/hv/hypervisor.h"
#include "vmhelper/fwtables/fw_cfg.h"
#include "vmhelper/machine/flash_bank.h"
#include "vmhelper/machine/vcpu.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/mmio_bus.h"
#include "vmhelper/monitor/pl011.h"
#include "vmhelper/monitor/pl031.h"
#include "vmhelper/monitor/vmm_error.h"
#include "vmhelper/virtio/pci_host.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtio_pci.h"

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
  struct Config {
    int cpus = 1;
    uint64_t memoryMiB = 0;
    std::vector<uint8_t> firmware;          // flash bank 0
    std::unique_ptr<FlashBank> variables;   // the writable variable store, bank 1
    std::array<uint8_t, 16> uuid{};         // the SMBIOS system UUID
    bool serialConsole = true;              // adds the serial console table
  };
  using Console = std::function<void(std::span<const uint8_t>)>;

  // How long destroy waits for the vCPU threads before it leaves the VM be.
  static constexpr std::chrono::seconds destroyWait{5};

  // Reserves RAM and lays out the board: UART, clock, variable store and the
  // PCI host on the MMIO bus. console takes the UART's output.
  // REQUIRES: config.variables is set.
  static MonitorResult<std::unique_ptr<HVMachine>> create(hv::Hypervisor& hv, Config config,
                                                          Console console);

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

  // Puts the device behind a virtio-pci function in the next PCI slot.
  // REQUIRES: made by create; the guest does not run yet; fewer than
  // PCIHost::lastSlot devices added so far.
  std::shared_ptr<VirtioPCI> addVirtio(std::shared_ptr<VirtioDevice> device);
  // Creates the VM, the GIC, the tables, the device tree and the vCPUs, and
  // powers on vCPU 0 at the firmware's reset vector with X0 at the tree. On
  // failure the caller destroys the machine.
  // REQUIRES: made by create; called once.
  MonitorResult<> start();
  // One pulse on the power-button event interrupt.
  void pressPowerButton();
  PCIHost& pci() { return *pci_; }
  uint64_t dtbAddress() const { return dtbAddress_; }

  // REQUIRES: called before any vCPU runs. Called once, on the thread that
  // ends the machine.
  void setOnExit(std::function<void(const MachineExit&)> onExit) { onExit_ = std::move(onExit); }
  // Ends the machine once: every vCPU is halted and onExit learns why.
  void end(const MachineExit& exit);
  bool ended();
  // Ends the machine (reporting off when it still ran), waits up to
  // destroyWait for the vCPU threads and then releases the VM; a VM whose
  // threads do not stop is left to the process's exit.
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

  // The board, present when made by create.
  Config config_;
  std::unique_ptr<PL011> uart_;
  std::unique_ptr<PL031> rtc_;
  std::unique_ptr<PCIHost> pci_;
  std::unique_ptr<FwCfg> fwCfg_;
  uint64_t dtbAddress_ = 0;
  bool vmCreated_ = false;  // the start thread, then destroy
  bool vmReleased_ = false;
};

}  // namespace vz

#endif  // VMHELPER_MACHINE_HV_MACHINE_H_
