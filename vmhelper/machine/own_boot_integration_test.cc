// The quarrymint-vz program on its own machine and this host's hypervisor
// backend, which runs guest code in an emulator: the embedded UEFI firmware
// boots on the monitor's devices, tables and flash from a vm.json in a VM
// folder, and powers the machine off.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "vmhelper/common/vm_folder_test_util.h"

namespace vz::test {
namespace {

using Clock = std::chrono::steady_clock;

// A bound no working boot comes near; the time it takes is bench/'s figure.
constexpr auto kBootDeadline = std::chrono::minutes(4);

// A 1 MiB disk holding a FAT12 file system on the whole of it (no partition
// table), with one file in its root directory. name is the 8.3 name as the
// directory stores it, 11 characters; content fits one 512-byte cluster.
std::string FatDisk(const std::string& name, const std::string& content) {
  constexpr size_t kSector = 512, kSectors = 2048, kFatSectors = 6;
  constexpr size_t kRootDir = (1 + 2 * kFatSectors) * kSector;  // after the boot sector and FATs
  constexpr size_t kData = kRootDir + kSector;                  // 16 entries
  std::string disk(kSector * kSectors, '\0');
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) disk[at + i] = static_cast<char>(value >> (8 * i));
  };
  disk.replace(0, 3, "\xeb\x3c\x90");
  disk.replace(3, 8, "QMTEST  ");
  put(11, kSector, 2);      // bytes per sector
  put(13, 1, 1);            // sectors per cluster
  put(14, 1, 2);            // reserved sectors: the boot sector
  put(16, 2, 1);            // FATs
  put(17, 16, 2);           // root directory entries
  put(19, kSectors, 2);     // sectors
  put(21, 0xf8, 1);         // media: fixed disk
  put(22, kFatSectors, 2);  // sectors per FAT
  put(24, 32, 2);           // sectors per track
  put(26, 2, 2);            // heads
  put(36, 0x80, 1);         // drive number
  put(38, 0x29, 1);         // extended boot signature
  put(39, 0x51d3a7e5, 4);   // volume serial number
  disk.replace(43, 11, "QMSEED     ");
  disk.replace(54, 8, "FAT12   ");
  put(510, 0xaa55, 2);
  // Clusters 0 and 1 reserved, the file's one cluster (2) the last of its chain.
  for (size_t fat = 0; fat < 2; ++fat) {
    size_t at = (1 + fat * kFatSectors) * kSector;
    disk.replace(at, 6, std::string("\xf8\xff\xff\xff\x0f\x00", 6));
  }
  disk.replace(kRootDir, 11, name);
  put(kRootDir + 11, 0x20, 1);  // archive
  put(kRootDir + 24, 0x21, 2);  // 1980-01-01
  put(kRootDir + 26, 2, 2);     // first cluster
  put(kRootDir + 28, static_cast<uint32_t>(content.size()), 4);
  disk.replace(kData, content.size(), content);
  return disk;
}

std::string StateWord(const std::string& stateJSON) {
  std::string word;
  RE2::PartialMatch(stateJSON, R"re("state":"([a-z]+)")re", &word);
  return word;
}

class OwnBootTest : public ::testing::Test {
 protected:
  // Waits until the serial log holds part, at most until the deadline.
  bool SerialShows(const std::string& part) {
    for (;;) {
      if (Contains(vm_.Read("serial.log"), part)) return true;
      if (Clock::now() > deadline_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  VmFolder vm_;
  Clock::time_point deadline_ = Clock::now() + kBootDeadline;
};

// The boot manager tries the blank disk and the seed, which it found on the
// PCI bus at slots 1 and 2, then falls back to the UEFI shell, whose mapping
// table lists them. The stop request is the power button, which only an
// operating system acts on; the shell's start-up script on the seed then
// turns the machine off through the firmware (PSCI SYSTEM_OFF), and the
// helper ends with status 0.
TEST_F(OwnBootTest, TheFirmwareBootsToItsShellAndPowersTheMachineOff) {
  vm_.Write("disk.img", std::string(1 << 20, '\0'));
  vm_.Write("seed.img", FatDisk("STARTUP NSH", "reset -s\r\n"));
  vm_.Write("vm.json", R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","seed":"seed.img",)"
                       R"("controlSocket":"c.sock","vmm":"hypervisor"})");
  auto p = vm_.Start({"--ssh-port", std::to_string(FreePort()), vm_.Path()});
  ASSERT_TRUE(p) << p.error().Text();

  ASSERT_TRUE(SerialShows("UEFI firmware")) << vm_.Read("helper.log");
  ASSERT_TRUE(SerialShows("BdsDxe: ")) << vm_.Read("serial.log");
  std::string state = vm_.Read("state.json");
  EXPECT_TRUE(Contains(state, "\"vmm\":\"hypervisor\"")) << state;
  EXPECT_EQ(AskControl(vm_.Join("c.sock"), "stop"), "{\"ok\":true}\n");
  EXPECT_EQ(StateWord(vm_.Read("state.json")), "stopping");

  EXPECT_TRUE(SerialShows("UEFI Interactive Shell")) << vm_.Read("serial.log");
  EXPECT_TRUE(SerialShows("PciRoot(0x0)/Pci(0x1,0x0)")) << vm_.Read("serial.log");
  EXPECT_TRUE(SerialShows("PciRoot(0x0)/Pci(0x2,0x0)")) << vm_.Read("serial.log");

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(),
                                         std::max(deadline_ - Clock::now(), Clock::duration{}));
  base::RunResult r = p->Wait(ctx);
  cancel();
  ASSERT_TRUE(r.status && r.status->Exited()) << "still running: " << vm_.Read("serial.log");
  EXPECT_EQ(r.status->Code(), 0) << vm_.Read("helper.log");
  EXPECT_EQ(StateWord(vm_.Read("state.json")), "stopped");

  std::string serial = vm_.Read("serial.log");
  EXPECT_FALSE(Contains(serial, "ASSERT")) << serial;
  EXPECT_FALSE(Contains(serial, "ACPI")) << "a table complaint: " << serial;
  std::string log = vm_.Read("helper.log");
  EXPECT_TRUE(Contains(log, " vmm: 1 vCPUs and 512 MiB on Hypervisor.framework\n")) << log;
  EXPECT_TRUE(Contains(log, " state stopping\n")) << log;
  EXPECT_TRUE(Contains(log, " state stopped\n")) << log;
  EXPECT_FALSE(Contains(log, "vCPU 0: an MMIO access")) << log;
  EXPECT_FALSE(Contains(log, "exception class")) << log;
  EXPECT_FALSE(Contains(log, "flash: ")) << log;
  EXPECT_FALSE(Contains(log, "could not run the VM")) << log;

  // The variable store the firmware formatted on its first boot is on disk.
  std::string vars = vm_.Read("edk2-vars");
  ASSERT_EQ(vars.size(), 0xC0000u);
  EXPECT_EQ(vars.substr(0x28, 4), "_FVH");
}

}  // namespace
}  // namespace vz::test
