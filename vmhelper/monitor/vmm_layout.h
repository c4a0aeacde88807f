// The guest-visible layout of the own monitor's machine, the same as the
// common arm64 "virt" board so that firmware built for that board boots
// unchanged: where each region sits in guest-physical memory and which
// interrupt each device raises.
//
//   bus.add(Layout::uart, Layout::uartSize, &pl011);
//   SPI{Layout::uartSPI}.set(true);   // INTID 33
//
// Everything here is constant, except hostPage (read once).
#ifndef VMHELPER_MONITOR_VMM_LAYOUT_H_
#define VMHELPER_MONITOR_VMM_LAYOUT_H_

#include <cstdint>

namespace vz {

struct Layout {
  static constexpr uint64_t flashCode = 0x0;
  static constexpr uint64_t flashVars = 0x4000000;
  static constexpr uint64_t gicDist = 0x8000000;
  static constexpr uint64_t gicDistMaxSize = 0xA0000;
  static constexpr uint64_t gicRedist = 0x80A0000;
  static constexpr uint64_t gicRedistEnd = 0x9000000;
  static constexpr uint64_t uart = 0x9000000;
  static constexpr uint64_t uartSize = 0x1000;
  static constexpr uint64_t rtc = 0x9010000;
  static constexpr uint64_t rtcSize = 0x1000;
  static constexpr uint64_t fwCfg = 0x9020000;
  static constexpr uint64_t fwCfgSize = 0x18;
  static constexpr uint64_t ram = 0x40000000;

  // Shared peripheral interrupts, by SPI number (INTID = number + 32).
  static constexpr uint32_t uartSPI = 1;
  static constexpr uint32_t rtcSPI = 2;
  static constexpr uint32_t intxSPI = 3;
  static constexpr uint32_t gedSPI = 9;
  // Private peripheral interrupts, by PPI number (INTID = number + 16).
  static constexpr uint32_t el2PhysicalTimerPPI = 10;
  static constexpr uint32_t virtualTimerPPI = 11;
  static constexpr uint32_t secureTimerPPI = 13;
  static constexpr uint32_t physicalTimerPPI = 14;

  // The INTIDs the devices need from the GIC's SPI range.
  static constexpr uint32_t firstDeviceIntid = uartSPI + 32;
  static constexpr uint32_t lastDeviceIntid = gedSPI + 32;
};

struct PCILayout {
  static constexpr uint64_t mmio = 0x10000000;
  static constexpr uint64_t mmioSize = 0x2EFF0000;
  static constexpr uint64_t pio = 0x3EFF0000;
  static constexpr uint64_t pioSize = 0x10000;
  static constexpr uint64_t ecam = 0x3F000000;
  static constexpr uint64_t ecamSize = 0x1000000;
  // The first of the four INTx lines' SPIs.
  static constexpr uint32_t intxSPI = Layout::intxSPI;
};

// The host's virtual-memory page size.
uint64_t hostPage();

// value rounded up to a multiple of alignment.
// REQUIRES: alignment is a non-zero power of two.
constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace vz

#endif  // VMHELPER_MONITOR_VMM_LAYOUT_H_
