// The board of HVMachine: building it, adding devices, and the start that
// writes the firmware tables and the device tree and powers on vCPU 0.
#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "vmhelper/fwtables/acpi.h"
#include "vmhelper/fwtables/smbios.h"
#include "vmhelper/machine/hv_machine.h"
#include "vmhelper/machine/machine_fdt.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

// The smallest address size, at least 32 bits, that reaches past RAM's end.
uint32_t neededIPABits(uint64_t ramEnd) {
  // The test `bits < 64` keeps the shift count below the width of the type. A RAM end of exactly
  // 2^32 stays at 32 bits, since its last byte is one below that, and a single byte more gives 33.
  uint32_t bits = 32;
  while (bits < 64 && (uint64_t{1} << bits) < ramEnd) ++bits;
  return bits;
}

// The host's monotonic time, the base every vCPU's virtual counter counts from.
uint64_t hostAbsoluteTime() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

MonitorResult<std::unique_ptr<HVMachine>> HVMachine::create(hv::Hypervisor& hv, Config config,
                                                            Console console) {
  // Taking the RAM base off the 64-bit range first and then counting whole MiB ensures that
  // neither the shift below nor base plus size in start can wrap.
  if (config.memoryMiB > (UINT64_MAX - Layout::ram) >> 20) {
    return std::unexpected(
        VMMError{fmt::format("{} MiB of RAM is more than a guest can address", config.memoryMiB)});
  }
  auto memory = GuestMemory::create(hv, Layout::ram, config.memoryMiB << 20);
  if (!memory) return std::unexpected(memory.error());
  int cpus = config.cpus;
  auto machine = std::make_unique<HVMachine>(hv, std::move(*memory), cpus);
  HVMachine& m = *machine;
  // The variable store moves into the machine before the bus is given a pointer to it. From here
  // on the parameter is moved from, so sizes and devices are read through m.config_.
  m.config_ = std::move(config);
  m.uart_ = std::make_unique<PL011>(SPI{Layout::uartSPI, &hv}, std::move(console));
  m.rtc_ = std::make_unique<PL031>();
  m.pci_ = std::make_unique<PCIHost>(&hv);
  // The machine owns the memory, and the callback lives no longer than it.
  m.memory_->setLost([&m](const std::string& text) { m.end(MachineExit::failed(text)); });

  // The bus gets plain pointers while the machine keeps ownership of these devices. The fw_cfg
  // region is absent here because its contents depend on the GIC, so start adds it.
  m.bus_.add(Layout::uart, Layout::uartSize, m.uart_.get());
  m.bus_.add(Layout::rtc, Layout::rtcSize, m.rtc_.get());
  m.bus_.add(Layout::flashVars, m.config_.variables->size(), m.config_.variables.get());
  m.bus_.add(PCILayout::ecam, PCILayout::ecamSize, &m.pci_->config());
  m.bus_.add(PCILayout::mmio, PCILayout::mmioSize, &m.pci_->window());
  return machine;
}

std::shared_ptr<VirtioPCI> HVMachine::addVirtio(std::shared_ptr<VirtioDevice> device) {
  // The slot follows from how many are taken: the first device gets 1, the fourth gets 4. Slot 0
  // is never handed out here.
  int slot = static_cast<int>(pci_->slots().size()) + 1;
  auto transport = std::make_shared<VirtioPCI>(std::move(device), *memory_, slot, *pci_);
  pci_->add(slot, transport);
  return transport;
}

// Host limits are checked first, while there is no VM to release. After that each step feeds a
// later one: the GIC yields sizes and timer numbers, the firmware mapping yields its rounded size,
// and the device tree needs them all. Any failure returns at once and leaves what was built to
// destroy.
MonitorResult<> HVMachine::start() {
  auto maxIPA = hvCheck("hv_vm_config_get_max_ipa_size", hv_.vmIPASize());
  if (!maxIPA) return std::unexpected(maxIPA.error());
  uint32_t needed = neededIPABits(Layout::ram + memory_->size());
  if (*maxIPA < needed) {
    return std::unexpected(HVError{
        fmt::format("this Mac's guest physical addresses stop at {} bits, and {} MiB of RAM "
                    "needs {}",
                    *maxIPA, config_.memoryMiB, needed),
        hv::kUnsupported});
  }
  auto maxVcpus = hvCheck("hv_vm_get_max_vcpu_count", hv_.vmMaxVcpuCount());
  if (!maxVcpus) return std::unexpected(maxVcpus.error());
  // Zero would pass the upper bound, so the lower one is tested separately. It also guarantees
  // that vcpus_[0] exists at the end of start.
  if (cpus_ < 1 || static_cast<uint64_t>(cpus_) > *maxVcpus) {
    return std::unexpected(
        HVError{fmt::format("this Mac runs at most {} vCPUs in a VM, and the VM asks for {}",
                            *maxVcpus, cpus_),
                hv::kUnsupported});
  }
  if (auto created = hvCheck("hv_vm_create", hv_.vmCreate(needed)); !created) {
    return std::unexpected(created.error());
  }
  // Set as soon as the VM exists, before any step that can still fail, so that the flag is right
  // on every early return below.
  vmCreated_ = true;
  // Fills in the redistributor size and the timer PPIs that the ACPI tables and the device tree
  // both describe. Building either one earlier would give the guest the defaults instead.
  if (auto gic = createGIC(); !gic) return std::unexpected(gic.error());

  // ACPI wants full GIC interrupt numbers, where PPIs begin at 16 and SPIs at 32. The default
  // virtual timer PPI 11 thus becomes 27 and the physical one 14 becomes 30.
  auto files = acpi::build({.cpus = cpus_,
                            .mpidr = [](int i) { return mpidr(i); },
                            .gicDist = Layout::gicDist,
                            .gicRedist = Layout::gicRedist,
                            .redistSize = gicRedistSize_,
                            .timers = {.secure = Layout::secureTimerPPI + 16,
                                       .physical = physicalTimerPPI_ + 16,
                                       .virtual_ = virtualTimerPPI_ + 16,
                                       .hyp = Layout::el2PhysicalTimerPPI + 16},
                            .gedGSIV = Layout::gedSPI + 32,
                            .console = config_.serialConsole});
  auto tables = smbiosTables(config_.uuid);
  // The anchor records the length of the tables, so it is made before the next statement moves
  // them away.
  files.push_back(
      {std::string(smbiosAnchorFile), smbiosAnchor(static_cast<uint32_t>(tables.size()))});
  files.push_back({std::string(smbiosTablesFile), std::move(tables)});
  fwCfg_ = std::make_unique<FwCfg>(*memory_, files);
  bus_.add(Layout::fwCfg, FwCfg::size, fwCfg_.get());

  if (auto mapped = memory_->map(); !mapped) return std::unexpected(mapped.error());
  if (auto firmware = mapFirmware(config_.firmware); !firmware) {
    return std::unexpected(firmware.error());
  }
  if (auto attached = config_.variables->attach(hv_); !attached) {
    return std::unexpected(attached.error());
  }

  auto tree = machineTree({.cpus = cpus_,
                           .ramSize = memory_->size(),
                           .physicalTimerPPI = physicalTimerPPI_,
                           .virtualTimerPPI = virtualTimerPPI_,
                           .gicDistSize = gicDistSize_,
                           .gicRedistSize = gicRedistSize_,
                           .firmwareSize = firmwareSize_,
                           .variablesSize = config_.variables->size(),
                           .pci = pci_.get(),
                           .seed = {}});
  dtbAddress_ = Layout::ram;
  // A null pointer means the blob's range does not lie within guest RAM.
  uint8_t* at = memory_->pointer(dtbAddress_, static_cast<int64_t>(tree.size()));
  if (at == nullptr) {
    return std::unexpected(HVError{"the device tree does not fit in RAM", hv::kNoResources});
  }
  std::memcpy(at, tree.data(), tree.size());

  // The tree is in RAM and all bus regions are in place by now. The threads come up parked, and
  // only vCPU 0 is powered on here.
  if (auto started = startVCPUs(hostAbsoluteTime()); !started) return started;
  vcpus_[0]->powerOn(Layout::flashCode, dtbAddress_);
  return {};
}

void HVMachine::pressPowerButton() {
  // The same sum as gedGSIV in start. The two must agree, or the guest would listen on another
  // interrupt than the one pulsed.
  constexpr uint32_t kIntid = Layout::gedSPI + 32;
  (void)hv_.gicSetSpi(kIntid, true);
  (void)hv_.gicSetSpi(kIntid, false);
}

}  // namespace vz
