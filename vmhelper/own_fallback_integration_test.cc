// The helper's choice between its own machine and the virtualization layer's,
// on the scripted hypervisor and the simulated framework, in a VM folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>

#include "platform/hv/scripted.h"
#include "vmhelper/helper.h"
#include "vmhelper/log.h"
#include "vmhelper/own_machine.h"
#include "vmhelper/vm_folder_test_util.h"

namespace vz {
namespace {

// Each test gets a helper set up for its own machine but with no hypervisor, so a test decides by
// setting one how far that machine gets. The VM folder is the working directory while a test runs,
// since the machine's files are named relative to it.
class OwnFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(vm_.Path().c_str()), 0);
    ASSERT_TRUE(openLog(vm_.Join("helper.log")));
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
    (void)chdir(cwd_.c_str());
  }

  // Makes the choice and returns the monitor it ended on. The second sync on the serial queue runs
  // after anything the choice itself queued there.
  std::string choose() {
    main_->sync([&] { helper_->chooseMachine({}); });
    std::string vmm;
    main_->sync([&] { vmm = helper_->runningVMM(); });
    return vmm;
  }

  test::VmFolder vm_;
  std::string cwd_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  // Declared before helper_, which is handed its address, so that it is destroyed later.
  hv::ScriptedHypervisor hv_;
  std::unique_ptr<Helper> helper_;
};

// The hypervisor stays unset here, and the log line must carry that as the reason.
TEST_F(OwnFallbackTest, WithoutAHostHypervisorTheVirtualizationMachineRuns) {
  EXPECT_EQ(choose(), "virtualization");
  EXPECT_TRUE(test::Contains(vm_.Read("helper.log"),
                             "vmm: the VM monitor could not run the VM (this host has no "
                             "hypervisor that runs guest code); running it on Apple's "
                             "Virtualization framework"));
}

// With a hypervisor set, the share is the one thing that stands in the way, and the choice already
// falls back before any start.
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

TEST_F(OwnFallbackTest, AStartFailureFallsBackToTheVirtualizationMachine) {
  helper_->hypervisor = &hv_;
  ASSERT_EQ(choose(), std::string(kOwnVMM));
  // Set up after the choice, so the own machine is picked first and the failure falls into
  // startMachine.
  hv_.failNext(hv::Call::kVmCreate, hv::kNoResources);
  main_->sync([&] { helper_->startMachine(); });
  std::string vmm;
  main_->sync([&] { vmm = helper_->runningVMM(); });
  EXPECT_EQ(vmm, "virtualization");
  EXPECT_TRUE(test::Contains(vm_.Read("helper.log"),
                             "vmm: the VM monitor could not run the VM (hv_vm_create: "
                             "0xfae94005); running it on Apple's Virtualization framework"));
  // Waits for one version of the file that shows both facts, so the replacement is recorded as
  // running and under its own name.
  EXPECT_TRUE(test::WaitForFile(vm_.Join("state.json"), [](const std::string& s) {
    return test::Contains(s, "\"state\":\"running\"") &&
           test::Contains(s, "\"vmm\":\"virtualization\"");
  }));
}

}  // namespace
}  // namespace vz
