// The scripted backend's own rules, on which the monitor's tests rely: a vCPU
// belongs to its creating thread, a used-up script blocks until more steps or
// a forced exit, and the guest map is recorded as the calls leave it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/hv/scripted.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(ScriptedHypervisorTest, RunBlocksUntilStepsOrAForcedExit) {
  ScriptedHypervisor hv;
  std::promise<VcpuId> created;
  std::promise<std::vector<ExitReason>> reasons;
  std::thread cpu([&] {
    auto v = hv.vcpuCreate();
    ASSERT_TRUE(v);
    ASSERT_TRUE(hv.vcpuSetSysReg(v->id, SysReg::kMPIDR_EL1, 3));
    created.set_value(v->id);
    std::vector<ExitReason> seen;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(hv.vcpuRun(v->id));
      seen.push_back(v->exit->reason);
    }
    ASSERT_TRUE(hv.vcpuDestroy(v->id));
    reasons.set_value(seen);
  });
  VcpuId id = created.get_future().get();
  ASSERT_TRUE(hv.waitRuns(3, 1, 20s));
  // Another thread may not touch the vCPU, only force it out.
  EXPECT_EQ(hv.vcpuGetReg(id, Reg::kPC).error(), kDenied);
  hv.script(3, {Step::wfi()});
  ASSERT_TRUE(hv.waitRuns(3, 2, 20s));
  VcpuId ids[] = {id};
  ASSERT_TRUE(hv.vcpusExit(ids));
  auto seen = reasons.get_future().get();
  cpu.join();
  EXPECT_THAT(seen, ElementsAre(ExitReason::kException, ExitReason::kCanceled));
  EXPECT_EQ(hv.liveVcpus(), 0u);
}

TEST(ScriptedHypervisorTest, UnmapSplitsMappingsAndOverlapsAreRefused) {
  ScriptedHypervisor hv;
  auto block = hv.vmAllocate(0x400000);
  ASSERT_TRUE(block);
  ASSERT_TRUE(hv.vmMap(*block, 0x40000000, 0x400000, kMemoryRead | kMemoryWrite));
  EXPECT_EQ(hv.vmMap(*block, 0x40100000, 0x1000, kMemoryRead).error(), kBadArgument);
  ASSERT_TRUE(hv.vmUnmap(0x40100000, 0x100000));
  auto maps = hv.mappings();
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].ipa, 0x40000000u);
  EXPECT_EQ(maps[0].size, 0x100000u);
  EXPECT_EQ(maps[1].ipa, 0x40200000u);
  EXPECT_EQ(maps[1].size, 0x200000u);
  EXPECT_EQ(maps[1].host, static_cast<char*>(*block) + 0x200000);
  ASSERT_TRUE(hv.vmDeallocate(*block, 0x400000));
  EXPECT_EQ(hv.liveAllocations(), 0u);
}

TEST(ScriptedHypervisorTest, SpiLevelsNeedTheGicAndAnSpi) {
  ScriptedHypervisor hv;
  EXPECT_EQ(hv.gicSetSpi(33, true).error(), kDenied);
  ASSERT_TRUE(hv.gicCreate({0x8000000, 0x80A0000}));
  EXPECT_EQ(hv.gicSetSpi(27, true).error(), kBadArgument);
  ASSERT_TRUE(hv.gicSetSpi(33, true));
  EXPECT_TRUE(hv.spiLevel(33));
}

}  // namespace
}  // namespace hv
