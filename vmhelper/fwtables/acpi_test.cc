/*
 * Checks the ACPI output in two states. The raw blob is read with small little-endian helpers and
 * walked table by table, while its pointers are still offsets and its checksum bytes still 0. Then
 * the loader script is run through a FwCfg device into guest memory, where the same pointers must
 * lead to real tables whose bytes sum to zero. The last tests pin field offsets of single tables
 * and search the DSDT for byte sequences built with the aml encoders.
 */
#include "vmhelper/fwtables/acpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace std::string_literals;

#include "platform/hv/scripted.h"
#include "vmhelper/fwtables/aml.h"
#include "vmhelper/fwtables/fw_cfg_test_util.h"
#include "vmhelper/machine/vcpu.h"

namespace vz::acpi {
namespace {

// The redistributor region grows with the vCPU count, 0x20000 bytes apiece, so two vCPUs give
// 0x40000. Members left out here, such as the distributor address, keep their BuildArgs defaults.
BuildArgs args(int cpus, bool console) {
  return {.cpus = cpus,
          .mpidr = [](int i) { return vz::mpidr(i); },
          .redistSize = 0x20000u * cpus,
          .timers = {29, 30, 27, 26},
          .console = console};
}

// The top byte is widened to uint32_t before its shift, since a promoted int would carry 0x80 and
// above into the sign bit. The caller must ensure that at + 3 lies inside the vector.
uint32_t u32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t u64(const Bytes& b, size_t at) { return u32(b, at) | uint64_t(u32(b, at + 4)) << 32; }

struct Table {
  std::string signature;
  size_t offset;
  uint32_t length;
};

// The tables of a blob, walked by their length fields.
std::vector<Table> walk(const Bytes& blob) {
  std::vector<Table> out;
  size_t at = 0;
  // A header takes 36 bytes, so a shorter remainder cannot hold another table and ends the walk.
  while (at + 36 <= blob.size()) {
    out.push_back({std::string(blob.begin() + at, blob.begin() + at + 4), at, u32(blob, at + 4)});
    // Tables start on multiples of 8: after one of 276 bytes at offset 0, the next is sought at
    // 280.
    at = (at + out.back().length + 7) / 8 * 8;
  }
  return out;
}

// Matches at any position, so callers need no DSDT offsets, but a hit does not tell which object
// contains it.
bool holds(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(ACPITest, BlobLayoutWithAndWithoutConsole) {
  struct Case {
    bool console;
    std::vector<std::string> order;
    size_t commands;
  };
  // The console adds one table, SPCR, which costs two more loader commands.
  const Case cases[] = {
      {false, {"DSDT", "FACP", "APIC", "GTDT", "MCFG", "XSDT"}, 16},
      {true, {"DSDT", "FACP", "APIC", "GTDT", "MCFG", "SPCR", "XSDT"}, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    auto files = build(args(2, c.console));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "etc/acpi/rsdp");
    EXPECT_EQ(files[1].name, "etc/acpi/tables");
    EXPECT_EQ(files[2].name, "etc/table-loader");
    const Bytes& blob = files[1].bytes;
    auto tables = walk(blob);
    std::vector<std::string> order;
    for (auto& t : tables) order.push_back(t.signature);
    EXPECT_EQ(order, c.order);
    // The XSDT comes last and must end exactly at the end of the blob, with no padding behind it.
    EXPECT_EQ(tables.back().offset + tables.back().length, blob.size());
    for (auto& t : tables) {
      EXPECT_EQ(t.offset % 8, 0u) << t.signature;
      EXPECT_EQ(blob[t.offset + 9], 0) << t.signature;  // left to the loader
    }
    const Table& xsdt = tables.back();
    // The XSDT has one 8-byte entry for each table except itself and the DSDT: six tables give 36
    // + 8 * 4 = 68 bytes.
    ASSERT_EQ(xsdt.length, 36 + 8 * (c.order.size() - 2));
    // Entry k belongs to tables[k + 1] because the DSDT sits at index 0 and is reached through the
    // FACP instead.
    for (size_t k = 0; k + 2 < c.order.size(); ++k) {
      EXPECT_EQ(u64(blob, xsdt.offset + 36 + 8 * k), tables[k + 1].offset);
    }
    EXPECT_EQ(u64(blob, tables[1].offset + 140), 0u);  // X_DSDT: the DSDT's offset
    EXPECT_EQ(files[2].bytes.size(), c.commands * 128);
    // Before the loader runs, the RSDP's XSDT pointer at byte 24 is just an offset into the tables
    // file.
    EXPECT_EQ(u64(files[0].bytes, 24), xsdt.offset);
    EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.begin() + 8), "RSD PTR ");
  }
}

TEST(ACPITest, LoaderScriptRunByTheFirmwareLeavesEveryChecksumZero) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console);
    hv::ScriptedHypervisor hv;
    auto memory = GuestMemory::create(hv, Layout::ram, 4 << 20);
    ASSERT_TRUE(memory);
    FwCfg dev(**memory, build(args(3, console)));
    auto placed = test::runTableLoader(dev, **memory, Layout::ram + 0x10000);
    // The script places only the RSDP and the tables; the script itself gets no place in guest
    // memory.
    ASSERT_EQ(placed.size(), 2u);
    uint64_t rsdp = placed.at("etc/acpi/rsdp"), tables = placed.at("etc/acpi/tables");
    EXPECT_EQ(rsdp % 16, 0u);
    EXPECT_EQ(tables % 64, 0u);

    auto sum = [&](uint64_t at, uint32_t length) {
      // The uint8_t total wraps modulo 256, which is how ACPI defines a valid checksum: all bytes,
      // the checksum included, add up to 0.
      uint8_t s = 0;
      const uint8_t* p = (*memory)->pointer(at, length);
      for (uint32_t i = 0; i < length; ++i) s += p[i];
      return s;
    };
    // The RSDP has two checksums, one over its first 20 bytes and one over all 36. The second
    // range includes the first checksum byte, so the script has to settle the shorter range first.
    EXPECT_EQ(sum(rsdp, 20), 0);
    EXPECT_EQ(sum(rsdp, 36), 0);
    // Follow the pointers as the guest does: RSDP -> XSDT -> each table.
    uint64_t xsdt = *(*memory)->load<uint64_t>(rsdp + 24);
    ASSERT_EQ(std::string(reinterpret_cast<char*>((*memory)->pointer(xsdt, 4)), 4), "XSDT");
    uint32_t xsdtLength = *(*memory)->load<uint32_t>(xsdt + 4);
    EXPECT_EQ(sum(xsdt, xsdtLength), 0);
    std::vector<std::string> seen;
    for (uint32_t k = 0; 36 + 8 * k < xsdtLength; ++k) {
      uint64_t t = *(*memory)->load<uint64_t>(xsdt + 36 + 8 * k);
      seen.emplace_back(reinterpret_cast<char*>((*memory)->pointer(t, 4)), 4);
      EXPECT_EQ(sum(t, *(*memory)->load<uint32_t>(t + 4)), 0) << seen.back();
      if (seen.back() == "FACP") {
        // The DSDT has no XSDT entry, so its sum can only be checked by way of the FACP. Being
        // first in the blob, it must land at the very address of the tables file.
        uint64_t dsdt = *(*memory)->load<uint64_t>(t + 140);
        EXPECT_EQ(dsdt, tables);
        EXPECT_EQ(sum(dsdt, *(*memory)->load<uint32_t>(dsdt + 4)), 0);
      }
    }
    EXPECT_EQ(seen.size(), console ? 5u : 4u);
  }
}

TEST(ACPITest, MADTGrowsByOneGICCPerVCPU) {
  for (int cpus : {1, 2, 17}) {
    SCOPED_TRACE(cpus);
    Bytes m = madt(
        cpus, [](int i) { return vz::mpidr(i); }, Layout::gicDist, Layout::gicRedist,
        0x20000u * cpus);
    // One vCPU gives 164 bytes: 44 before the first GICC, 80 for the GICC, 24 for the distributor
    // entry and 16 for the redistributor entry. Two give 244.
    ASSERT_EQ(m.size(), 164u + 80u * (cpus - 1));
    EXPECT_EQ(u32(m, 4), m.size());
    EXPECT_EQ(m[8], 5);
    // Only the last GICC is inspected; a wrong entry size or count would shift it away from this
    // offset.
    size_t last = 44 + 80 * (cpus - 1);
    EXPECT_EQ(m[last], 0x0B);
    EXPECT_EQ(u32(m, last + 4), uint32_t(cpus - 1));
    EXPECT_EQ(u64(m, last + 68), vz::mpidr(cpus - 1));
    // The distributor entry follows the last GICC, at 124 for one vCPU, and the redistributor
    // entry starts 24 bytes after it.
    size_t gicd = 44 + 80 * cpus;
    EXPECT_EQ(m[gicd], 0x0C);
    EXPECT_EQ(u64(m, gicd + 8), Layout::gicDist);
    EXPECT_EQ(m[gicd + 20], 3);
    EXPECT_EQ(m[gicd + 24], 0x0E);
    EXPECT_EQ(u64(m, gicd + 28), Layout::gicRedist);
    EXPECT_EQ(u32(m, gicd + 36), 0x20000u * cpus);
  }
}

TEST(ACPITest, FixedTables) {
  Bytes f = fadt();
  ASSERT_EQ(f.size(), 276u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FACP");
  EXPECT_EQ(f[8], 6);
  // The s suffix keeps the zero bytes inside the literal; a plain C string would end at the first
  // one. The 26 bytes are the header's OEM and creator fields.
  EXPECT_EQ(std::string(f.begin() + 10, f.begin() + 36), "QMQUARVADIV   \1\0\0\0DEZO\1\0\0\0"s);
  // Bit 20 of the FADT flags declares the hardware-reduced model.
  EXPECT_EQ(u32(f, 112), 0x100000u);
  // The Arm boot flags: bit 0 says PSCI is present, bit 1 that it is called with HVC.
  EXPECT_EQ(f[129] | f[130] << 8, 3);
  EXPECT_EQ(f[131], 3);

  Bytes g = gtdt({29, 30, 27, 26});
  ASSERT_EQ(g.size(), 96u);
  // All ones in an address field means that the memory-mapped counter frame is not provided.
  EXPECT_EQ(u64(g, 36), ~uint64_t{0});
  EXPECT_EQ(u32(g, 48), 29u);
  EXPECT_EQ(u32(g, 56), 30u);
  EXPECT_EQ(u32(g, 64), 27u);
  EXPECT_EQ(u32(g, 72), 26u);
  EXPECT_EQ(u32(g, 76), 4u);
  EXPECT_EQ(u64(g, 80), ~uint64_t{0});

  Bytes m = mcfg();
  ASSERT_EQ(m.size(), 60u);
  // Sixteen buses, 0 to 15, at 1 MiB of ECAM each fill 0x3f000000 up to 0x3fffffff.
  EXPECT_EQ(u64(m, 44), 0x3f000000u);
  EXPECT_EQ(m[54], 0);
  EXPECT_EQ(m[55], 15);

  Bytes s = spcr();
  ASSERT_EQ(s.size(), 80u);
  EXPECT_EQ(s[36], 3);
  EXPECT_EQ(Bytes(s.begin() + 40, s.begin() + 52), gas(32, 3, 0x9000000));
  EXPECT_EQ(s[52], 8);
  EXPECT_EQ(u32(s, 54), 33u);
  EXPECT_EQ(s[58], 7);
  EXPECT_EQ(s[60], 1);
  // Vendor and device ID are both 0xFFFF, marking a UART that is not a PCI device. The bytes
  // combine as int, hence the cast on the expected side.
  EXPECT_EQ(s[64] | s[65] << 8 | s[66] << 16 | s[67] << 24, int(0xFFFFFFFF));
}

TEST(ACPITest, DSDTRoutesINTxAndThePowerButton) {
  Bytes d = dsdt(41);
  EXPECT_EQ(d[8], 2);
  // Device 5, pin INTC: link (5 + 2) mod 4.
  EXPECT_TRUE(holds(d, aml::package({aml::integer(5 * 0x10000 + 0xFFFF), aml::integer(2),
                                     aml::name("GSI3"), aml::integer(0)})));
  // The low word 0xFFFF stands for every function of the device, and the high word is the device
  // number, here 0, so pin 0 goes to link 0.
  EXPECT_TRUE(holds(d, aml::package({aml::integer(0xFFFF), aml::integer(0), aml::name("GSI0"),
                                     aml::integer(0)})));
  // Matching the encoded method whole, length included, proves that the handler does nothing
  // besides this Notify.
  EXPECT_TRUE(holds(d, aml::method("_EVT", 1, aml::notify("\\_SB.PWRB", 0x80))));
  EXPECT_TRUE(holds(d, aml::nameDef("_CRS", aml::resources({aml::interrupt(41, true)}))));
  EXPECT_TRUE(holds(d, aml::nameDef("_PRS", aml::resources({aml::interrupt(38, false)}))));
}

}  // namespace
}  // namespace vz::acpi
