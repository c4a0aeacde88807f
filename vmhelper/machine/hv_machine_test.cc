/*
 * Checks address lookup on the MMIO bus, GIC creation and the numbering of vCPU affinities,
 * without running a guest. The GIC tests describe a host through the options of a scripted
 * hypervisor, build a bare machine on it with machineOn and call createGIC. They then compare
 * either the recorded GIC configuration and the machine's accessors, or the exact error text. The
 * machine keeps a reference to the hypervisor, so the hypervisor has to outlive it.
 */
#include "vmhelper/machine/hv_machine.h"

#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

// Uses the public constructor rather than create, so the bus has no board devices and config_
// stays at its defaults.
std::unique_ptr<HVMachine> machineOn(hv::ScriptedHypervisor& hv, int cpus) {
  auto memory = GuestMemory::create(hv, Layout::ram, 2 << 20);
  EXPECT_TRUE(memory);
  return std::make_unique<HVMachine>(hv, std::move(*memory), cpus);
}

// The regions overlap on purpose: a covers 0x1000 to 0x10FF and b covers 0x1080 to 0x117F. Address
// 0x10FF lies in both and goes to a, added first, while 0x1100 is only in b, at offset 0x1100 -
// 0x1080 = 0x80. Both outer edges are probed one byte outside.
TEST(MMIOBusTest, FirstRegionHoldingTheAddressWins) {
  struct Nothing : MMIODevice {
    uint64_t read(uint64_t, int) override { return 0; }
    void write(uint64_t, int, uint64_t) override {}
  } a, b;
  MMIOBus bus;
  bus.add(0x1000, 0x100, &a);
  bus.add(0x1080, 0x100, &b);
  EXPECT_FALSE(bus.find(0xFFF));
  EXPECT_EQ(bus.find(0x1000)->device, &a);
  EXPECT_EQ(bus.find(0x10FF)->offset, 0xFFu);
  EXPECT_EQ(bus.find(0x10FF)->device, &a);
  EXPECT_EQ(bus.find(0x1100)->device, &b);
  EXPECT_EQ(bus.find(0x1100)->offset, 0x80u);
  EXPECT_FALSE(bus.find(0x1180));
}

TEST(GICTest, CreatedAtTheBoardsAddressesWithTheTimersItReports) {
  hv::ScriptedHypervisor hv({.virtualTimerIntid = 28, .physicalTimerIntid = 31});
  auto machine = machineOn(hv, 4);
  ASSERT_TRUE(machine->createGIC());
  ASSERT_TRUE(hv.gic());
  EXPECT_EQ(hv.gic()->distributorBase, 0x8000000u);
  EXPECT_EQ(hv.gic()->redistributorBase, 0x80A0000u);
  EXPECT_EQ(machine->gicDistSize(), 0x10000u);
  // The machine reports the total for its four vCPUs, not the size of one redistributor.
  EXPECT_EQ(machine->gicRedistSize(), 4 * 0x20000u);
  // The hypervisor reports full interrupt numbers and the machine keeps PPIs, which are 16 lower:
  // 28 becomes 12 and 31 becomes 15.
  EXPECT_EQ(machine->virtualTimerPPI(), 12u);
  EXPECT_EQ(machine->physicalTimerPPI(), 15u);
}

TEST(GICTest, LayoutThatDoesNotFitIsRefused) {
  struct Case {
    const char* name;
    hv::ScriptedHypervisor::Options options;
    int cpus;
    std::string text;
  };
  // Each case breaks one condition. Eight redistributors of 0x200000 from 0x80A0000 end at
  // 0x90A0000, whereas seven end at 0x8EA0000. A distributor of 0xB0000 runs to 0x80B0000, past
  // the redistributor base, and that base is no multiple of 0x100000. SPIs from 34 miss 33, and
  // nine from 32 stop at 40, short of 41.
  const Case cases[] = {
      {"too many redistributors",
       {.redistributorSize = 0x200000},
       8,
       "the GIC (distributor 65536 bytes aligned to 65536, redistributor 2097152 per vCPU aligned "
       "to 131072) does not fit QEMU virt's layout for 8 vCPUs: 0xfae9400f"},
      {"distributor too large",
       {.distributorSize = 0xB0000},
       1,
       "the GIC (distributor 720896 bytes aligned to 65536, redistributor 131072 per vCPU aligned "
       "to 131072) does not fit QEMU virt's layout for 1 vCPUs: 0xfae9400f"},
      {"redistributor base misaligned",
       {.redistributorAlignment = 0x100000},
       1,
       "the GIC (distributor 65536 bytes aligned to 65536, redistributor 131072 per vCPU aligned "
       "to 1048576) does not fit QEMU virt's layout for 1 vCPUs: 0xfae9400f"},
      {"SPIs start too late",
       {.spis = {34, 100}},
       1,
       "the GIC's SPIs run from 34 for 100, and the devices need 33 to 41: 0xfae9400f"},
      {"SPIs end too early",
       {.spis = {32, 9}},
       1,
       "the GIC's SPIs run from 32 for 9, and the devices need 33 to 41: 0xfae9400f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hv::ScriptedHypervisor hv(c.options);
    auto machine = machineOn(hv, c.cpus);
    auto created = machine->createGIC();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, hv::kUnsupported);
    EXPECT_EQ(created.error().description(), c.text);
  }
  // Seven such redistributors still fit below the UART.
  hv::ScriptedHypervisor hv({.redistributorSize = 0x200000});
  EXPECT_TRUE(machineOn(hv, 7)->createGIC());
}

TEST(GICTest, FailingCallsAreNamed) {
  struct Case {
    hv::Call call;
    std::string text;
  };
  const Case cases[] = {
      {hv::Call::kGicSizes, "hv_gic_get_distributor_size: 0xfae94001"},
      {hv::Call::kGicCreate, "hv_gic_create: 0xfae94001"},
      {hv::Call::kGicIntid, "hv_gic_get_intid: 0xfae94001"},
      {hv::Call::kGicSpiRange, "hv_gic_get_spi_interrupt_range: 0xfae94001"},
  };
  for (const auto& c : cases) {
    // A new hypervisor for every case keeps one scripted failure from reaching the next.
    hv::ScriptedHypervisor hv;
    hv.failNext(c.call, hv::kError);
    auto created = machineOn(hv, 1)->createGIC();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().description(), c.text);
  }
}

// Sixteen vCPUs share one Aff1 value, with the remainder in Aff0. Index 35 is 2 * 16 + 3, hence
// 0x203.
TEST(MPIDRTest, AffinityFromTheIndex) {
  EXPECT_EQ(mpidr(0), 0u);
  EXPECT_EQ(mpidr(15), 15u);
  EXPECT_EQ(mpidr(16), 0x100u);
  EXPECT_EQ(mpidr(35), 0x203u);
}

}  // namespace
}  // namespace vz
