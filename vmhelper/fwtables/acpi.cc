/*
 * Builds the ACPI tables that describe the virtual machine to its guest, plus the script by which
 * the guest's firmware places them in memory. Each table is made by its own function on top of a
 * common header, and build packs them into one blob. Addresses inside the blob are unknown at this
 * point, so pointer fields hold offsets and checksum bytes stay zero; the script's commands tell
 * the firmware to fix both up. The offsets used in those commands must therefore match the byte
 * layout the table functions produce.
 */
#include "vmhelper/fwtables/acpi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "vmhelper/fwtables/aml.h"
#include "vmhelper/monitor/le_bytes.h"

namespace vz::acpi {
namespace {

constexpr std::string_view kOEM = "QMQUAR";
constexpr std::string_view kOEMTable = "VADIV   ";
constexpr std::string_view kCreator = "DEZO";

static_assert(PCILayout::ecamSize >= 0x100000 && PCILayout::ecamSize < 0x10000000,
              "the ECAM window must hold between 1 and 255 buses");
// Each bus takes 1 MiB of ECAM space, so a 16 MiB window gives last bus 15. The assertion above
// keeps the value within the single byte that mcfg stores.
constexpr uint16_t kLastBus = PCILayout::ecamSize / 0x100000 - 1;

void text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A loader-script file name field: zero-padded to 56 bytes.
void fileName(Bytes& out, std::string_view name) {
  // The field is zeroed before the copy, so a short name is padded; a longer one is cut at
  // nameLength.
  size_t at = out.size();
  out.resize(at + FwCfg::nameLength, 0);
  std::memcpy(out.data() + at, name.data(), std::min(name.size(), FwCfg::nameLength));
}

// A command is a 32-bit number and its arguments, zero-filled to the fixed commandSize. The resize
// would also cut arguments that are too long.
Bytes command(uint32_t number, Bytes arguments) {
  Bytes out = le32(number);
  append(out, arguments);
  out.resize(commandSize, 0);
  return out;
}

// Overwrites bytes in place and never grows out: offset plus the value's size must already lie
// inside it.
void put(Bytes& out, size_t offset, const Bytes& value) {
  std::memcpy(out.data() + offset, value.data(), value.size());
}

void padTo8(Bytes& blob) {
  while (blob.size() % 8 != 0) blob.push_back(0);
}

// One interrupt controller entry per CPU, 0x50 = 80 bytes long in total. i serves as both
// interface number and processor UID, and mpidr ties the entry to the actual core. The
// redistributor address stays 0 because madt describes that region in an entry of its own.
Bytes gicc(uint32_t i, uint64_t mpidr) {
  return aml::cat({{0x0B, 0x50},
                   le16(0),
                   le32(i),
                   le32(i),
                   le32(1),
                   le32(0),
                   le32(0),
                   le64(0),
                   le64(0),
                   le64(0),
                   le64(0),
                   le32(0),
                   le64(0),
                   le64(mpidr),
                   {0, 0},
                   le16(0)});
}

// One PCI interrupt link. The added 32 turns an SPI number into a global interrupt number, as SPIs
// start at 32. The possible and current settings are the same single interrupt, so _SRS has
// nothing to do and its body is empty.
Bytes intLink(int i) {
  auto crs = aml::resources({aml::interrupt(PCILayout::intxSPI + 32 + i, false)});
  return aml::device(
      "GSI" + std::to_string(i),
      aml::cat({aml::nameDef("_HID", aml::eisaID("PNP0C0F")), aml::nameDef("_UID", aml::integer(i)),
                aml::nameDef("_PRS", crs), aml::nameDef("_CRS", crs), aml::method("_SRS", 1, {})}));
}

// Maps 32 devices with 4 pins each to the four links, rotating by device so that neighbours do not
// all share one interrupt. The low word 0xFFFF stands for every function of the device. Device 3,
// pin 2 gives address 0x3FFFF and link (3 + 2) % 4 = GSI1.
Bytes routingTable() {
  std::vector<Bytes> entries;
  for (uint64_t d = 0; d < 32; ++d) {
    for (uint64_t p = 0; p < 4; ++p) {
      entries.push_back(
          aml::package({aml::integer(d * 0x10000 + 0xFFFF), aml::integer(p),
                        aml::name("GSI" + std::to_string((d + p) % 4)), aml::integer(0)}));
    }
  }
  return aml::package(entries);
}

Bytes pciRoot() {
  auto crs = aml::resources({
      aml::wordBusNumber(0, kLastBus),
      aml::dwordMemory(PCILayout::mmio, PCILayout::mmioSize),
      aml::dwordIO(PCILayout::pioSize, PCILayout::pio),
  });
  // Reserves the ECAM window as a motherboard resource, so the guest does not hand that range to
  // something else.
  auto res0 = aml::device(
      "RES0", aml::cat({aml::nameDef("_HID", aml::eisaID("PNP0C02")),
                        aml::nameDef("_CRS", aml::resources({aml::memory32Fixed(
                                                 PCILayout::ecam, PCILayout::ecamSize)}))}));
  return aml::device("PCI0", aml::cat({
                                 aml::nameDef("_HID", aml::eisaID("PNP0A08")),
                                 aml::nameDef("_CID", aml::eisaID("PNP0A03")),
                                 aml::nameDef("_SEG", aml::integer(0)),
                                 aml::nameDef("_BBN", aml::integer(0)),
                                 aml::nameDef("_UID", aml::integer(0)),
                                 aml::nameDef("_CCA", aml::integer(1)),
                                 aml::nameDef("_PRT", routingTable()),
                                 aml::nameDef("_CRS", crs),
                                 res0,
                             }));
}

}  // namespace

// The header is 36 bytes, which relies on kOEM, kOEMTable and kCreator being exactly 6, 8 and 4
// characters. The length field counts header and body: a 240-byte body gives 276. The 0 after the
// revision is the checksum at offset 9, filled in by a script command.
Bytes table(std::string_view signature, uint8_t revision, const Bytes& body) {
  Bytes out;
  text(out, signature.substr(0, 4));
  append(out, le32(static_cast<uint32_t>(36 + body.size())));
  out.push_back(revision);
  out.push_back(0);
  text(out, kOEM);
  text(out, kOEMTable);
  append(out, le32(1));
  text(out, kCreator);
  append(out, le32(1));
  append(out, body);
  return out;
}

Bytes gas(uint8_t width, uint8_t access, uint64_t address) {
  return aml::cat({{0, width, 0, access}, le64(address)});
}

// Offsets here count from the start of the table, header included. The DSDT pointer is left zero
// for build to set.
Bytes fadt() {
  Bytes t = table("FACP", 6, Bytes(240, 0));
  put(t, 112, le32(0x100000));  // HW_REDUCED_ACPI
  put(t, 129, le16(3));         // PSCI compliant, through HVC
  t[131] = 3;                   // minor version
  return t;
}

// mpidr is called once for each index from 0 to cpus - 1. After the CPU entries come one
// distributor (0x18 bytes, GIC version 3) and one redistributor region (0x10 bytes), whose size is
// stored in 32 bits.
Bytes madt(int cpus, const std::function<uint64_t(int)>& mpidr, uint64_t gicDist,
           uint64_t gicRedist, uint64_t redistSize) {
  Bytes body = aml::cat({le32(0), le32(0)});
  for (int i = 0; i < cpus; ++i) append(body, gicc(static_cast<uint32_t>(i), mpidr(i)));
  append(body, aml::cat({{0x0C, 0x18}, le16(0), le32(0), le64(gicDist), le32(0), {3, 0, 0, 0}}));
  append(
      body,
      aml::cat({{0x0E, 0x10}, le16(0), le64(gicRedist), le32(static_cast<uint32_t>(redistSize))}));
  return table("APIC", 5, body);
}

// The all-ones addresses say that there is no memory-mapped counter block.
Bytes gtdt(const Timers& timers) {
  constexpr uint32_t kFlags = 4;  // always-on capable, level, active high
  return table("GTDT", 2,
               aml::cat({le64(~uint64_t{0}), le32(0), le32(timers.secure), le32(kFlags),
                         le32(timers.physical), le32(kFlags), le32(timers.virtual_), le32(kFlags),
                         le32(timers.hyp), le32(kFlags), le64(~uint64_t{0}), le32(0), le32(0)}));
}

// A single entry for segment 0, covering buses 0 to kLastBus; it must agree with the bus range and
// ECAM window in pciRoot.
Bytes mcfg() {
  return table(
      "MCFG", 1,
      aml::cat(
          {le64(0), le64(PCILayout::ecam), le16(0), {0, static_cast<uint8_t>(kLastBus)}, le32(0)}));
}

Bytes spcr() {
  return table("SPCR", 2,
               aml::cat({{3, 0, 0, 0},
                         gas(32, 3, Layout::uart),
                         {8, 0},
                         le32(Layout::uartSPI + 32),
                         {7, 0, 1, 0, 0, 0},
                         le16(0xFFFF),
                         le16(0xFFFF),
                         {0, 0, 0},
                         le32(0),
                         {0},
                         le32(0)}));
}

// The interrupt gedGSIV makes the guest run _EVT, which notifies PWRB with 0x80, a power button
// press. The links share the \_SB scope with PCI0, so the bare GSI names in its routing table
// resolve.
Bytes dsdt(uint32_t gedGSIV) {
  auto com0 = aml::device(
      "COM0", aml::cat({aml::nameDef("_HID", aml::string("ARMH0011")),
                        aml::nameDef("_UID", aml::integer(0)),
                        aml::nameDef("_CRS", aml::resources({
                                                 aml::memory32Fixed(Layout::uart, 4096),
                                                 aml::interrupt(Layout::uartSPI + 32, false),
                                             }))}));
  auto pwrb = aml::device("PWRB", aml::cat({aml::nameDef("_HID", aml::eisaID("PNP0C0C")),
                                            aml::nameDef("_UID", aml::integer(0))}));
  auto ged0 = aml::device(
      "GED0", aml::cat({aml::nameDef("_HID", aml::string("ACPI0013")),
                        aml::nameDef("_UID", aml::integer(0)),
                        aml::nameDef("_CRS", aml::resources({aml::interrupt(gedGSIV, true)})),
                        aml::method("_EVT", 1, aml::notify("\\_SB.PWRB", 0x80))}));
  Bytes devices = com0;
  for (int i = 0; i < 4; ++i) append(devices, intLink(i));
  append(devices, pciRoot());
  append(devices, pwrb);
  append(devices, ged0);
  return table("DSDT", 2, aml::scope("\\_SB", devices));
}

Bytes allocate(std::string_view file, uint32_t alignment, uint8_t zone) {
  Bytes args;
  fileName(args, file);
  append(args, le32(alignment));
  args.push_back(zone);
  return command(1, std::move(args));
}

// offset locates the pointer field inside destination. The firmware adds the address of source to
// the value already there, so the field must first hold an offset into source.
Bytes addPointer(std::string_view destination, std::string_view source, uint32_t offset,
                 uint8_t width) {
  Bytes args;
  fileName(args, destination);
  fileName(args, source);
  append(args, le32(offset));
  args.push_back(width);
  return command(2, std::move(args));
}

// Sums length bytes from start and stores the balancing byte at offset, which must hold zero
// beforehand.
Bytes addChecksum(std::string_view file, uint32_t offset, uint32_t start, uint32_t length) {
  Bytes args;
  fileName(args, file);
  append(args, le32(offset));
  append(args, le32(start));
  append(args, le32(length));
  return command(3, std::move(args));
}

std::vector<FwCfgFile> build(const BuildArgs& args) {
  struct Placed {
    uint32_t offset;
    uint32_t length;
  };
  Bytes blob = dsdt(args.gedGSIV);
  std::vector<Placed> tables{{0, static_cast<uint32_t>(blob.size())}};  // DSDT first

  // The FADT must stay first: facpOffset is taken from entry 0.
  std::vector<Bytes> entries{
      fadt(), madt(args.cpus, args.mpidr, args.gicDist, args.gicRedist, args.redistSize),
      gtdt(args.timers), mcfg()};
  // Only the SPCR depends on console; the DSDT lists COM0 either way.
  if (args.console) entries.push_back(spcr());
  std::vector<uint32_t> entryOffsets;
  for (const auto& t : entries) {
    // Padding goes in before the offset is recorded, so each table starts on 8 bytes and its
    // length excludes the filler.
    padTo8(blob);
    entryOffsets.push_back(static_cast<uint32_t>(blob.size()));
    tables.push_back({static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(t.size())});
    append(blob, t);
  }
  Bytes xsdtBody;
  for (uint32_t offset : entryOffsets) append(xsdtBody, le64(offset));
  Bytes xsdt = table("XSDT", 1, xsdtBody);
  padTo8(blob);
  uint32_t xsdtOffset = static_cast<uint32_t>(blob.size());
  tables.push_back({xsdtOffset, static_cast<uint32_t>(xsdt.size())});
  append(blob, xsdt);
  uint32_t facpOffset = entryOffsets[0];
  put(blob, facpOffset + fadtXDsdt, le64(tables[0].offset));

  Bytes rsdp;
  text(rsdp, "RSD PTR ");
  rsdp.push_back(0);
  text(rsdp, kOEM);
  rsdp.push_back(2);
  // The 32-bit RSDT address stays 0, since only an XSDT is provided.
  append(rsdp, le32(0));
  append(rsdp, le32(36));
  append(rsdp, le64(xsdtOffset));
  append(rsdp, {0, 0, 0, 0});

  // Order matters: files are allocated before pointers to them are patched, and checksums come
  // last because they cover the patched bytes.
  Bytes loader = allocate(rsdpFile, 16, zoneFSeg);
  append(loader, allocate(tablesFile, 64, zoneHigh));
  append(loader, addPointer(tablesFile, tablesFile, facpOffset + fadtXDsdt, 8));
  // XSDT entries follow its 36-byte header at 8 bytes each, so k = 1 patches xsdtOffset + 44.
  for (size_t k = 0; k < entryOffsets.size(); ++k) {
    append(loader,
           addPointer(tablesFile, tablesFile, static_cast<uint32_t>(xsdtOffset + 36 + 8 * k), 8));
  }
  append(loader, addPointer(rsdpFile, tablesFile, 24, 8));
  for (const auto& t : tables)
    append(loader, addChecksum(tablesFile, t.offset + 9, t.offset, t.length));
  // The first 20 bytes are summed before all 36, because the second sum includes the byte this one
  // writes.
  append(loader, addChecksum(rsdpFile, 8, 0, 20));
  append(loader, addChecksum(rsdpFile, 32, 0, 36));

  return {{std::string(rsdpFile), std::move(rsdp)},
          {std::string(tablesFile), std::move(blob)},
          {std::string(loaderFile), std::move(loader)}};
}

}  // namespace vz::acpi
