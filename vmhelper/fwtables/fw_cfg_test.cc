#include "vmhelper/fwtables/fw_cfg.h"

#include <gtest/gtest.h>

#include <bit>

#include "platform/hv/scripted.h"
#include "vmhelper/fwtables/fw_cfg_test_util.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using test::fwCfgDMA;
using test::fwCfgItem;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

class FwCfgTest : public ::testing::Test {
 protected:
  FwCfgTest() : memory_(std::move(*GuestMemory::create(hv_, Layout::ram, 2 << 20))) {}

  std::vector<FwCfgFile> machineFiles() {
    return {{"etc/acpi/rsdp", bytesOf("rsdp")},
            {"etc/acpi/tables", bytesOf("tables-blob")},
            {"etc/table-loader", bytesOf("loader")},
            {"etc/smbios/smbios-anchor", bytesOf("_SM3_")},
            {"etc/smbios/smbios-tables", bytesOf("structures")}};
  }

  hv::ScriptedHypervisor hv_;
  std::unique_ptr<GuestMemory> memory_;
};

TEST_F(FwCfgTest, SignatureAndInterfaceItems) {
  FwCfg dev(*memory_, {});
  EXPECT_EQ(fwCfgItem(dev, 0x0000, 4), bytesOf("QEMU"));
  EXPECT_EQ(fwCfgItem(dev, 0x0001, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
  // Past the end, and for a key with no item, the stream reads zeros.
  EXPECT_EQ(fwCfgItem(dev, 0x0000, 6), (std::vector<uint8_t>{'Q', 'E', 'M', 'U', 0, 0}));
  EXPECT_EQ(fwCfgItem(dev, 0x1234, 3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(FwCfgTest, DirectoryListsFilesInKeyOrder) {
  FwCfg dev(*memory_, machineFiles());
  auto dir = fwCfgItem(dev, FwCfg::directoryKey, 4 + 5 * 64);
  EXPECT_EQ(std::vector<uint8_t>(dir.begin(), dir.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 5}));
  auto files = machineFiles();
  for (size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(files[n].name);
    const uint8_t* e = dir.data() + 4 + 64 * n;
    EXPECT_EQ(uint32_t(e[0] << 24 | e[1] << 16 | e[2] << 8 | e[3]), files[n].bytes.size());
    EXPECT_EQ(e[4] << 8 | e[5], 0x20 + int(n));
    EXPECT_EQ(e[6] | e[7], 0);
    std::string name(reinterpret_cast<const char*>(e + 8), 56);
    EXPECT_EQ(name, files[n].name + std::string(56 - files[n].name.size(), '\0'));
    EXPECT_EQ(fwCfgItem(dev, 0x20 + n, files[n].bytes.size()), files[n].bytes);
  }
}

TEST_F(FwCfgTest, RegisterWindow) {
  FwCfg dev(*memory_, {});
  uint64_t sig = dev.read(16, 8);
  uint8_t bytes[8];
  std::memcpy(bytes, &sig, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "QEMU CFG");
  EXPECT_EQ(dev.read(16, 4), 0x554D4551u);
  EXPECT_EQ(dev.read(20, 4), 0x47464320u);
  EXPECT_EQ(dev.read(8, 2), 0u);
  EXPECT_EQ(dev.read(24, 4), 0u);
  // A selector write of another width takes the value as it is.
  dev.write(8, 4, 0x0001);
  EXPECT_EQ(dev.read(0, 1), 3u);
  // Data writes are ignored; the stream goes on where it was.
  dev.write(0, 1, 0xFF);
  EXPECT_EQ(dev.read(3, 1), 0u);
}

TEST_F(FwCfgTest, DMASelectReadPastTheEndZeroFillsAndAdvancesByLength) {
  FwCfg dev(*memory_, machineFiles());
  uint64_t record = Layout::ram + 0x100, target = Layout::ram + 0x1000;
  std::memset(memory_->pointer(target, 32), 0xAA, 32);
  EXPECT_EQ(
      fwCfgDMA(dev, *memory_, record, 0x21 << 16 | FwCfg::dmaSelect | FwCfg::dmaRead, 20, target),
      0u);
  std::vector<uint8_t> got(memory_->pointer(target, 20), memory_->pointer(target, 20) + 20);
  auto want = bytesOf("tables-blob");
  want.resize(20, 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(*memory_->load<uint8_t>(target + 20), 0xAA);
  // The stream stands at 20, not at the file's 11 bytes: skip and read on.
  EXPECT_EQ(dev.read(0, 1), 0u);
  EXPECT_EQ(fwCfgDMA(dev, *memory_, record, FwCfg::dmaSelect | 0x20 << 16, 0, 0), 0u);
  EXPECT_EQ(fwCfgDMA(dev, *memory_, record, FwCfg::dmaSkip, 2, 0), 0u);
  EXPECT_EQ(dev.read(0, 2), uint64_t{'d' | 'p' << 8});
}

TEST_F(FwCfgTest, DMAFailures) {
  FwCfg dev(*memory_, machineFiles());
  uint64_t record = Layout::ram + 0x100;
  // Writes to items are refused; the item and the stream stay as they were.
  dev.write(8, 2, std::byteswap(uint16_t{0x20}));
  EXPECT_EQ(dev.read(0, 1), uint64_t{'r'});
  EXPECT_EQ(fwCfgDMA(dev, *memory_, record, FwCfg::dmaWrite, 4, Layout::ram + 0x1000),
            FwCfg::dmaError);
  EXPECT_EQ(dev.read(0, 1), uint64_t{'s'});
  EXPECT_EQ(fwCfgItem(dev, 0x20, 4), bytesOf("rsdp"));
  // A target that leaves RAM copies nothing.
  uint64_t end = Layout::ram + (2 << 20);
  std::memset(memory_->pointer(end - 4, 4), 0xAA, 4);
  EXPECT_EQ(
      fwCfgDMA(dev, *memory_, record, 0x20 << 16 | FwCfg::dmaSelect | FwCfg::dmaRead, 8, end - 4),
      FwCfg::dmaError);
  EXPECT_EQ(*memory_->load<uint32_t>(end - 4), 0xAAAAAAAAu);
  // A record outside RAM reads as control 0; the status goes nowhere.
  dev.write(20, 4, std::byteswap(uint32_t{0x1000}));
  EXPECT_EQ(fwCfgItem(dev, 0x20, 4), bytesOf("rsdp"));
}

TEST_F(FwCfgTest, DMAAddressHalves) {
  FwCfg dev(*memory_, machineFiles());
  uint64_t record = Layout::ram + 0x200, target = Layout::ram + 0x2000;
  auto prepare = [&](uint16_t key) {
    memory_->store<uint32_t>(record, std::byteswap(uint32_t{key} << 16 | 0x0A));
    memory_->store<uint32_t>(record + 4, std::byteswap(uint32_t{4}));
    memory_->store<uint64_t>(record + 8, std::byteswap(target));
  };
  // The high half alone starts nothing.
  prepare(0x20);
  dev.write(16, 4, 0);
  EXPECT_EQ(std::byteswap(*memory_->load<uint32_t>(record)), 0x0020000Au);
  dev.write(20, 4, std::byteswap(static_cast<uint32_t>(record)));
  EXPECT_EQ(*memory_->load<uint32_t>(record), 0u);
  EXPECT_EQ(std::memcmp(memory_->pointer(target, 4), "rsdp", 4), 0);
  // A high half above RAM puts the record out of reach; the next low half
  // alone starts with a high half of 0 again.
  prepare(0x23);
  dev.write(16, 4, std::byteswap(uint32_t{1}));
  dev.write(20, 4, std::byteswap(static_cast<uint32_t>(record)));
  EXPECT_EQ(std::byteswap(*memory_->load<uint32_t>(record)), 0x0023000Au);
  dev.write(20, 4, std::byteswap(static_cast<uint32_t>(record)));
  EXPECT_EQ(*memory_->load<uint32_t>(record), 0u);
  EXPECT_EQ(std::memcmp(memory_->pointer(target, 4), "_SM3", 4), 0);
  // All eight bytes at once.
  prepare(0x24);
  dev.write(16, 8, std::byteswap(record));
  EXPECT_EQ(std::memcmp(memory_->pointer(target, 4), "stru", 4), 0);
}

TEST(FwCfgDeathTest, OverlongNameStops) {
  hv::ScriptedHypervisor hv;
  auto memory = GuestMemory::create(hv, Layout::ram, 2 << 20);
  ASSERT_TRUE(memory);
  EXPECT_DEATH(FwCfg(**memory, {{std::string(57, 'a'), {}}}), "longer than 56");
  FwCfg exact(**memory, {{std::string(56, 'a'), {1}}});
  EXPECT_EQ(test::fwCfgDirectory(exact).count(std::string(56, 'a')), 1u);
}

}  // namespace
}  // namespace vz
