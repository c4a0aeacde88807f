// The own machine running the embedded UEFI firmware on the executing
// hypervisor backend: real guest code on the monitor's devices, tables and
// flash, from a vm.json in a VM folder with a blank disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/files/files.h"
#include "platform/hv/executing.h"
#include "vmhelper/config.h"
#include "vmhelper/helper.h"
#include "vmhelper/log.h"
#include "vmhelper/own_machine.h"
#include "vmhelper/vm_folder_test_util.h"

namespace vz {
namespace {

// A bound no working boot comes near; the time it takes is bench/'s figure.
constexpr auto kBootDeadline = std::chrono::minutes(4);

class OwnBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    vm_.Write("disk.img", std::string(1 << 20, '\0'));
    vm_.Write("vm.json", R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock",)"
                         R"("vmm":"hypervisor"})");
    ASSERT_EQ(chdir(vm_.Path().c_str()), 0);
    ASSERT_TRUE(openLog(vm_.Join("helper.log")));
    auto text = base::ReadFile("vm.json");
    ASSERT_TRUE(text);
    auto cfg = DecodeVMConfig(*text);
    ASSERT_TRUE(cfg);
    helper_ = std::make_unique<Helper>(*main_);
    helper_->cfg = std::move(*cfg);
    helper_->hypervisor = &hv_;
    helper_->guest = std::make_shared<vzf::SimulatedGuest>();
    helper_->machineEnded = [this](MachineEnd) { ++ends_; };
  }
  void TearDown() override {
    // Destroying the machine halts the vCPU, which the firmware never stops.
    main_->sync([&] { helper_.reset(); });
    (void)chdir(cwd_.c_str());
  }

  // Waits until the serial log holds part, at most until the deadline.
  bool serialShows(const std::string& part, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (test::Contains(vm_.Read("serial.log"), part)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  test::VmFolder vm_;
  std::string cwd_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  hv::ExecutingHypervisor hv_;
  std::unique_ptr<Helper> helper_;
  int ends_ = 0;
};

TEST_F(OwnBootTest, TheFirmwareBootsToTheBootManagerOnTheMonitorsDevices) {
  std::string vmm;
  main_->sync([&] {
    helper_->chooseMachine({});
    vmm = helper_->runningVMM();
  });
  ASSERT_EQ(vmm, std::string(kOwnVMM)) << vm_.Read("helper.log");
  main_->sync([&] { helper_->startMachine(); });
  main_->sync([&] { vmm = helper_->runningVMM(); });
  ASSERT_EQ(vmm, std::string(kOwnVMM)) << vm_.Read("helper.log");

  auto deadline = std::chrono::steady_clock::now() + kBootDeadline;
  ASSERT_TRUE(serialShows("UEFI firmware", deadline)) << vm_.Read("helper.log");
  // The boot manager tries the blank disk, which it found on the PCI bus at
  // slot 1, then falls back to the shell, whose mapping table lists it.
  EXPECT_TRUE(serialShows("BdsDxe: ", deadline)) << vm_.Read("serial.log");
  EXPECT_TRUE(serialShows("UEFI Interactive Shell", deadline)) << vm_.Read("serial.log");
  EXPECT_TRUE(serialShows("PciRoot(0x0)/Pci(0x1,0x0)", deadline)) << vm_.Read("serial.log");

  std::string serial = vm_.Read("serial.log");
  EXPECT_FALSE(test::Contains(serial, "ASSERT")) << serial;
  EXPECT_FALSE(test::Contains(serial, "ACPI")) << "a table complaint: " << serial;
  std::string log = vm_.Read("helper.log");
  EXPECT_FALSE(test::Contains(log, "vCPU 0: an MMIO access")) << log;
  EXPECT_FALSE(test::Contains(log, "exception class")) << log;
  EXPECT_FALSE(test::Contains(log, "flash: ")) << log;

  // The variable store the firmware formatted on its first boot is on disk.
  std::string vars = vm_.Read("edk2-vars");
  ASSERT_EQ(vars.size(), 0xC0000u);
  EXPECT_EQ(vars.substr(0x28, 4), "_FVH");

  // The stop request is the power button, which only an operating system
  // acts on: the firmware keeps running, and the machine is still there to
  // be destroyed.
  std::string answer;
  main_->sync([&] { answer = helper_->controlAnswer("stop"); });
  EXPECT_EQ(answer, "{\"ok\":true}\n");
  main_->sync([&] { EXPECT_EQ(helper_->vmState, "stopping"); });
  EXPECT_EQ(ends_, 0);
}

}  // namespace
}  // namespace vz
