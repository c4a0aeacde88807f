/*
 * Builds a virtual machine around a hypervisor: maps the firmware, sets up the interrupt
 * controller, runs one thread per vCPU and takes it all down again. The exit is reported through
 * onExit_ once, by whichever of end and destroy first gets true from markExited. end only halts
 * the vCPUs and reports, while destroy also waits for their threads before it releases the VM.
 */
#include "vmhelper/machine/hv_machine.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "vmhelper/common/log.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

bool aligned(uint64_t value, uint64_t alignment) {
  // An alignment of 0 asks for nothing.
  return alignment == 0 || value % alignment == 0;
}

}  // namespace

HVMachine::HVMachine(hv::Hypervisor& hv, std::unique_ptr<GuestMemory> memory, int cpus)
    : hv_(hv), memory_(std::move(memory)), cpus_(cpus) {}

HVMachine::~HVMachine() {
  // Silences the callback first, so that destroy cannot call into an owner that is itself being
  // torn down.
  onExit_ = [](const MachineExit&) {};
  destroy();
  // A vCPU thread still running would outlive the devices and memory it
  // uses; waiting for it is the lesser harm.
  threads_.wait();
  if (firmwareHost_ != nullptr) munmap(firmwareHost_, firmwareSize_);
}

MonitorResult<> HVMachine::mapFirmware(std::span<const uint8_t> image) {
  uint64_t length = alignUp(image.size(), hostPage());
  void* memory = length == 0 ? MAP_FAILED
                             : mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // An empty image never reaches mmap, so errno would be stale; EINVAL is given instead.
  if (memory == MAP_FAILED)
    return std::unexpected(SysError("mmap firmware", length == 0 ? EINVAL : errno));
  std::memcpy(memory, image.data(), image.size());
  auto mapped = hv_.vmMap(memory, Layout::flashCode, length, hv::kMemoryRead | hv::kMemoryExec);
  if (!mapped) {
    // The fields are set only after a successful mapping, so the destructor would not free this
    // memory.
    munmap(memory, length);
    return std::unexpected(HVError{"hv_vm_map firmware", mapped.error()});
  }
  firmwareHost_ = static_cast<uint8_t*>(memory);
  firmwareSize_ = length;
  return {};
}

std::expected<void, HVError> HVMachine::createGIC() {
  auto distSize = hvCheck("hv_gic_get_distributor_size", hv_.gicDistributorSize());
  if (!distSize) return std::unexpected(distSize.error());
  auto distAlign =
      hvCheck("hv_gic_get_distributor_base_alignment", hv_.gicDistributorBaseAlignment());
  if (!distAlign) return std::unexpected(distAlign.error());
  auto redistSize = hvCheck("hv_gic_get_redistributor_size", hv_.gicRedistributorSize());
  if (!redistSize) return std::unexpected(redistSize.error());
  auto redistAlign =
      hvCheck("hv_gic_get_redistributor_base_alignment", hv_.gicRedistributorBaseAlignment());
  if (!redistAlign) return std::unexpected(redistAlign.error());

  uint64_t room = Layout::gicRedistEnd - Layout::gicRedist;
  // Dividing the room avoids an overflow that multiplying by the vCPU count could cause, and a
  // size of 0 is let through before it can be a divisor.
  bool fits = aligned(Layout::gicDist, *distAlign) && aligned(Layout::gicRedist, *redistAlign) &&
              *distSize <= Layout::gicDistMaxSize &&
              (*redistSize == 0 || static_cast<uint64_t>(cpus_) <= room / *redistSize);
  if (!fits) {
    return std::unexpected(HVError{
        fmt::format(
            "the GIC (distributor {} bytes aligned to {}, redistributor {} per vCPU aligned "
            "to {}) does not fit QEMU virt's layout for {} vCPUs",
            *distSize, *distAlign, *redistSize, *redistAlign, cpus_),
        hv::kUnsupported});
  }
  gicDistSize_ = *distSize;
  gicRedistSize_ = *redistSize * static_cast<uint64_t>(cpus_);

  hv::GicConfig config{Layout::gicDist, Layout::gicRedist};
  if (auto created = hvCheck("hv_gic_create", hv_.gicCreate(config)); !created) {
    return std::unexpected(created.error());
  }
  auto vtimer = hvCheck("hv_gic_get_intid", hv_.gicIntid(hv::GicIntid::kEL1VirtualTimer));
  if (!vtimer) return std::unexpected(vtimer.error());
  auto ptimer = hvCheck("hv_gic_get_intid", hv_.gicIntid(hv::GicIntid::kEL1PhysicalTimer));
  if (!ptimer) return std::unexpected(ptimer.error());
  // Private peripheral interrupts start at INTID 16, so INTID 27 becomes PPI 11.
  virtualTimerPPI_ = *vtimer - 16;
  physicalTimerPPI_ = *ptimer - 16;

  auto spis = hvCheck("hv_gic_get_spi_interrupt_range", hv_.gicSpiRange());
  if (!spis) return std::unexpected(spis.error());
  // The range ends at first + count - 1, hence the <=: 32 for 10 ends at 41 and cannot serve 42.
  // The sum is taken in 64 bits so that it cannot wrap.
  if (spis->first > Layout::firstDeviceIntid ||
      uint64_t{spis->first} + spis->count <= Layout::lastDeviceIntid) {
    return std::unexpected(HVError{
        fmt::format("the GIC's SPIs run from {} for {}, and the devices need {} to {}", spis->first,
                    spis->count, Layout::firstDeviceIntid, Layout::lastDeviceIntid),
        hv::kUnsupported});
  }
  return {};
}

MonitorResult<> HVMachine::startVCPUs(uint64_t vtimerOffset) {
  dispatch::Group startup;
  // All vCPUs exist before the first thread starts, so the vector no longer grows while a thread
  // may search it.
  for (int i = 0; i < cpus_; ++i) vcpus_.push_back(std::make_unique<VCPU>(i, *this, vtimerOffset));
  for (auto& cpu : vcpus_) {
    // Both groups are entered before the thread is spawned; otherwise a wait could pass before the
    // thread was counted.
    startup.enter();
    threads_.enter();
    cpu->spawn(startup, threads_);
  }
  startup.wait();
  for (auto& cpu : vcpus_) {
    // The lowest-numbered failure is returned. Threads that did start are left for destroy to
    // stop.
    if (cpu->createError()) return std::unexpected(*cpu->createError());
  }
  return {};
}

VCPU* HVMachine::vcpu(uint64_t mpidr) {
  // Keeps the affinity fields, bits 0 to 23 and 32 to 39, and drops the flags between them:
  // 0x80000001 matches vCPU affinity 1.
  uint64_t affinity = mpidr & 0xFF00FFFFFFull;
  for (auto& cpu : vcpus_) {
    if (cpu->mpidr == affinity) return cpu.get();
  }
  return nullptr;
}

// Test and set under one lock, so of several threads ending the machine at once exactly one gets
// true.
bool HVMachine::markExited() {
  std::lock_guard lock(exitLock_);
  if (exited_) return false;
  exited_ = true;
  return true;
}

void HVMachine::haltAll() {
  for (auto& cpu : vcpus_) cpu->halt();
}

void HVMachine::end(const MachineExit& exit) {
  if (!markExited()) return;
  haltAll();
  // Called with exitLock_ released, so the callback may itself ask ended().
  onExit_(exit);
}

bool HVMachine::ended() {
  std::lock_guard lock(exitLock_);
  return exited_;
}

void HVMachine::destroy() {
  if (markExited()) {
    haltAll();
    onExit_(MachineExit::off());
  } else {
    // The exit has been reported already, so the vCPUs are halted again without a second report.
    haltAll();
  }
  // The wait is bounded. If it runs out, the VM is not destroyed, because a vCPU may still be
  // running in it.
  if (!threads_.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(destroyWait))) {
    log("vmm: a vCPU did not stop; leaving the VM to the process's exit");
    return;
  }
  // destroy runs again from the destructor, and the flag keeps the VM from being released twice.
  if (vmCreated_ && !vmReleased_) {
    vmReleased_ = true;
    (void)hv_.vmDestroy();
  }
}

}  // namespace vz
