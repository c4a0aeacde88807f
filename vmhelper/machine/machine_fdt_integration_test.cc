// The machine's device tree, decoded by the device-tree compiler.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "testing/temp_dir.h"
#include "vmhelper/fwtables/golden_test_util.h"
#include "vmhelper/machine/machine_fdt.h"

namespace vz {
namespace {

// dtc reads from a path, so the blob goes into a temporary folder that lasts until the tool has
// returned.
std::string decode(const std::vector<uint8_t>& blob) {
  qmtest::TempDir dir;
  std::string path = dir.Join("tree.dtb");
  test::writeBytes(path, blob);
  return test::runTool("dtc", {"-q", "-I", "dtb", "-O", "dts", path},
                       "scripts/setup installs device-tree-compiler");
}

// Stores the address of pci, so the host must outlive the call to machineTree. The empty seed
// selects the random one.
MachineTreeArgs args(const PCIHost& pci) {
  return {.cpus = 2,
          .ramSize = 512 << 20,
          .physicalTimerPPI = 14,
          .virtualTimerPPI = 11,
          .gicDistSize = 0x10000,
          .gicRedistSize = 2 * 0x20000,
          .firmwareSize = 0x200000,
          .variablesSize = 0xC0000,
          .pci = &pci,
          .seed = {}};
}

// The seed's bytes, which differ on every start.
std::string masked(std::string dts) {
  // Replaces the whole property value, so that what remains can be compared as text.
  RE2::GlobalReplace(&dts, R"(rng-seed = <[0-9a-fx ]+>;)", "rng-seed = [masked];");
  return dts;
}

TEST(MachineTreeDecodeTest, DecodesToTheExpectedTree) {
  PCIHost pci(nullptr);
  std::string dts = decode(machineTree(args(pci)));
  // 32 bytes, which dtc shows as eight cells.
  static const RE2 seed(R"(rng-seed = <(0x[0-9a-f]+ ){7}0x[0-9a-f]+>;)");
  ASSERT_TRUE(RE2::PartialMatch(dts, seed)) << dts;
  test::expectGolden("machine.dts", masked(dts));
}

// The seed has a fixed length, so the blobs must be equally long even though their bytes differ.
// Masking then shows that nothing else changed.
TEST(MachineTreeDecodeTest, TwoStartsDifferOnlyInTheSeed) {
  PCIHost pci(nullptr);
  auto a = machineTree(args(pci)), b = machineTree(args(pci));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  std::string da = decode(a), db = decode(b);
  EXPECT_NE(da, db);
  EXPECT_EQ(masked(da), masked(db));
}

TEST(MachineTreeDecodeTest, FollowsTheVCPUCountAndTheReportedTimers) {
  PCIHost pci(nullptr);
  auto a = args(pci);
  // Seventeen CPUs are the fewest that spill into the next affinity level: index 15 is cpu@f,
  // index 16 is cpu@100, and cpu@101 must not appear.
  a.cpus = 17;
  a.physicalTimerPPI = 15;
  a.virtualTimerPPI = 12;
  a.firmwareSize = 0x1F0000;
  std::string dts = decode(machineTree(a));
  EXPECT_NE(dts.find("cpu@f {"), std::string::npos);
  auto last = dts.find("cpu@100 {");
  ASSERT_NE(last, std::string::npos);
  // Searching from the node onwards keeps an earlier match from counting.
  EXPECT_NE(dts.find("reg = <0x100>;", last), std::string::npos);
  EXPECT_EQ(dts.find("cpu@101"), std::string::npos);
  // Physical 15 and virtual 12 show up as 0x0f and 0x0c in the second and third triples, between
  // the fixed secure and EL2 timers.
  EXPECT_NE(dts.find("interrupts = <0x01 0x0d 0x04 0x01 0x0f 0x04 0x01 0x0c 0x04 0x01 0x0a 0x04>;"),
            std::string::npos);
  EXPECT_NE(dts.find("reg = <0x00 0x00 0x00 0x1f0000 0x00 0x4000000 0x00 0xc0000>;"),
            std::string::npos);
}

}  // namespace
}  // namespace vz
