// The ACPI tables of the arm64 machine, handed over as the three fw_cfg files
// "etc/acpi/rsdp", "etc/acpi/tables" and "etc/table-loader": a
// hardware-reduced ACPI 6.3 machine with a GICv3, the generic timer, a PL011,
// an ECAM PCI Express host with INTx links, a power button signalled through
// a generic event device and, when asked, a serial console table.
//
//   auto files = acpi::build({.cpus = 4, .mpidr = mpidr, .redistSize = size,
//                             .timers = {29, 30, 27, 26}, .console = true});
//   // files[0] "etc/acpi/rsdp", files[1] "etc/acpi/tables", files[2] the loader
//
// The blob holds each table at its offset with its checksum 0 and every
// pointer as an offset; the firmware's run of the loader script allocates the
// files, turns the offsets into addresses and fills in the checksums.
#ifndef VMHELPER_FWTABLES_ACPI_H_
#define VMHELPER_FWTABLES_ACPI_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "vmhelper/fwtables/fw_cfg.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz::acpi {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view rsdpFile = "etc/acpi/rsdp";
inline constexpr std::string_view tablesFile = "etc/acpi/tables";
inline constexpr std::string_view loaderFile = "etc/table-loader";

struct Timers {
  uint32_t secure = 29;
  uint32_t physical = 30;
  uint32_t virtual_ = 27;
  uint32_t hyp = 26;
};

struct BuildArgs {
  int cpus = 1;
  std::function<uint64_t(int)> mpidr;
  uint64_t gicDist = Layout::gicDist;
  uint64_t gicRedist = Layout::gicRedist;
  uint64_t redistSize = 0;
  Timers timers;
  uint32_t gedGSIV = Layout::gedSPI + 32;
  bool console = false;
};

// The three files, in the order rsdp, tables, loader.
std::vector<FwCfgFile> build(const BuildArgs& args);

// A table: the 36-byte header (checksum 0) in front of body.
Bytes table(std::string_view signature, uint8_t revision, const Bytes& body);
// A generic address in system memory.
Bytes gas(uint8_t width, uint8_t access, uint64_t address);

Bytes fadt();
Bytes madt(int cpus, const std::function<uint64_t(int)>& mpidr, uint64_t gicDist,
           uint64_t gicRedist, uint64_t redistSize);
Bytes gtdt(const Timers& timers);
Bytes mcfg();
Bytes spcr();
Bytes dsdt(uint32_t gedGSIV);

// Loader script commands, 128 bytes each.
Bytes allocate(std::string_view file, uint32_t alignment, uint8_t zone);
Bytes addPointer(std::string_view destination, std::string_view source, uint32_t offset,
                 uint8_t width);
Bytes addChecksum(std::string_view file, uint32_t offset, uint32_t start, uint32_t length);

inline constexpr size_t fadtXDsdt = 140;
inline constexpr size_t commandSize = 128;
inline constexpr uint8_t zoneHigh = 1;
inline constexpr uint8_t zoneFSeg = 2;

}  // namespace vz::acpi

#endif  // VMHELPER_FWTABLES_ACPI_H_
