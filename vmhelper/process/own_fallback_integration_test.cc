// The helper's choice between its own machine and the virtualization layer's,
// on the scripted hypervisor and the simulated framework, in a VM folder.
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <future>
#include <memory>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/probe_device.h"
#include "vmhelper/process/helper_process.h"
#include "vmhelper/common/log.h"
#include "vmhelper/machine/own_machine.h"
#include "vmhelper/common/vm_folder_test_util.h"

namespace vz {
namespace {

// Drives a Helper directly, without a process of its own: main_ is a plain serial queue in the
// main queue's place, and each step goes through sync, so it has finished before the test looks at
// the result.
class OwnFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entered_.emplace(vm_);
    ASSERT_TRUE(entered_->Entered());
    helper_ = std::make_unique<Helper>(*main_);
    helper_->cfg.cpus = 1;
    helper_->cfg.memoryMiB = 256;
    helper_->cfg.disk = "disk.img";
    helper_->cfg.vmm = std::string(kOwnVMM);
    helper_->guest = std::make_shared<vzf::SimulatedGuest>();
    helper_->machineEnded = [](MachineEnd) {};
  }
  void TearDown() override {
    // On the main queue, where the helper's machine and services live.
    main_->sync([&] { helper_.reset(); });
    // Left only once the helper is gone, the reverse of SetUp's order.
    entered_.reset();
  }

  // Passes no NIC sockets and returns the monitor chosen. The answer is read in a second block, so
  // any work the choice queued on main_ runs first.
  std::string choose() {
    main_->sync([&] { helper_->chooseMachine({}); });
    std::string vmm;
    main_->sync([&] { vmm = helper_->runningVMM(); });
    return vmm;
  }

  test::VmFolder vm_;
  std::optional<test::EnteredVmFolder> entered_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  hv::ScriptedHypervisor hv_;
  std::unique_ptr<Helper> helper_;
};

// The fixture leaves helper_->hypervisor unset, and that is the cause the log has to name.
TEST_F(OwnFallbackTest, WithoutAHostHypervisorTheVirtualizationMachineRuns) {
  EXPECT_EQ(choose(), "virtualization");
  EXPECT_TRUE(test::Contains(vm_.Read("helper.log"),
                             "vmm: the VM monitor could not run the VM (this host has no "
                             "hypervisor that runs guest code); running it on Apple's "
                             "Virtualization framework"));
}

// A hypervisor is present this time, so the obstacle lies in the configuration: one mount, with
// fileSystemDevice left unset.
TEST_F(OwnFallbackTest, AMachineThatCannotBeBuiltFallsBack) {
  helper_->hypervisor = &hv_;
  // A share, and no file-system device to serve it on the own machine.
  helper_->cfg.mounts = std::vector<MountConfig>{
      {.tag = "src", .path = vm_.Path(), .guestPath = "/src", .readOnly = false}};
  EXPECT_EQ(choose(), "virtualization");
  EXPECT_TRUE(test::Contains(vm_.Read("helper.log"),
                             "vmm: the VM monitor could not run the VM (this helper's VM monitor "
                             "has no file-system device); running it on"));
}

TEST_F(OwnFallbackTest, MoreDevicesThanPCISlotsRunOnTheVirtualizationMachine) {
  helper_->hypervisor = &hv_;
  // With a device for every share, the missing-device failure of the test above cannot occur, and
  // the slot count is what rules the machine out.
  helper_->fileSystemDevice =
      [](const MountConfig&) -> MonitorResult<std::shared_ptr<VirtioDevice>> {
    return std::make_shared<qmtest::ProbeDevice>(26, std::vector<uint16_t>{16});
  };
  std::vector<MountConfig> shares;
  // 27 shares alone would fit into 31 slots. The expected total of 32 shows that five other
  // devices count against the limit too.
  for (int i = 0; i < 27; ++i) {
    shares.push_back({.tag = "share" + std::to_string(i),
                      .path = vm_.Path(),
                      .guestPath = "/s" + std::to_string(i),
                      .readOnly = true});
  }
  helper_->cfg.mounts = shares;
  EXPECT_EQ(choose(), "virtualization");
  std::string log = vm_.Read("helper.log");
  EXPECT_TRUE(test::Contains(log,
                             "vmm: the VM monitor could not run the VM (the VM has 32 virtio "
                             "devices and the PCI host has 31 slots; each NIC and each share "
                             "takes one); running it on Apple's Virtualization framework"))
      << log;
}

// The choice succeeds here and the start fails, so runningVMM() gives kOwnVMM before
// startMachine() and the other monitor after it.
TEST_F(OwnFallbackTest, AStartFailureFallsBackToTheVirtualizationMachine) {
  helper_->hypervisor = &hv_;
  ASSERT_EQ(choose(), std::string(kOwnVMM));
  // Armed after choose(), so that the failure meets the start and not the choice. The log shows
  // this error as 0xfae94005.
  hv_.failNext(hv::Call::kVmCreate, hv::kNoResources);
  main_->sync([&] { helper_->startMachine(); });
  std::string vmm;
  main_->sync([&] { vmm = helper_->runningVMM(); });
  EXPECT_EQ(vmm, "virtualization");
  EXPECT_TRUE(test::Contains(vm_.Read("helper.log"),
                             "vmm: the VM monitor could not run the VM (hv_vm_create: "
                             "0xfae94005); running it on Apple's Virtualization framework"));
  // Waited for, not read once, since the machine may reach running after startMachine() has
  // returned. Both fields must appear in the same document.
  EXPECT_TRUE(test::WaitForFile(vm_.Join("state.json"), [](const std::string& s) {
    return test::Contains(s, "\"state\":\"running\"") &&
           test::Contains(s, "\"vmm\":\"virtualization\"");
  }));
}

}  // namespace
}  // namespace vz
