// The device tree that describes the own monitor's machine to the firmware:
// RAM, CPUs, PSCI, timers, GIC, the fixed clock, the UART, the real-time
// clock, fw_cfg, the two flash banks and the PCI host, in that order. The
// machine places the blob at the first byte of RAM and starts vCPU 0 with
// its address in X0.
//
//   auto blob = machineTree({.cpus = 2, .ramSize = 512 << 20, ..., .pci = &host});
//
// "rng-seed" is drawn afresh for every tree; everything else follows the
// arguments.
#ifndef VMHELPER_MACHINE_MACHINE_FDT_H_
#define VMHELPER_MACHINE_MACHINE_FDT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vmhelper/virtio/pci_host.h"

namespace vz {

struct MachineTreeArgs {
  int cpus = 1;
  uint64_t ramSize = 0;
  uint32_t physicalTimerPPI = 14;
  uint32_t virtualTimerPPI = 11;
  uint64_t gicDistSize = 0;
  uint64_t gicRedistSize = 0;
  uint64_t firmwareSize = 0;
  uint64_t variablesSize = 0;
  const PCIHost* pci = nullptr;
  // The 32 bytes of "rng-seed"; the system's strong random bytes by default.
  std::function<std::array<uint8_t, 32>()> seed;
};

std::vector<uint8_t> machineTree(const MachineTreeArgs& args);

// 32 bytes from the system's strong random source.
std::array<uint8_t, 32> randomSeed();

}  // namespace vz

#endif  // VMHELPER_MACHINE_MACHINE_FDT_H_
