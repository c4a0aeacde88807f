// A reboot in place up to the exec, on the own machine over the scripted
// hypervisor with a real network process: what the helper lets go of first.
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/files/files.h"
#include "platform/hv/scripted.h"
#include "vmhelper/process/helper_process.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"

namespace vz {
namespace {

constexpr uint32_t kSystemReset = 0x84000009;

// Whether the process has ended: reaped, or a zombie waiting to be.
bool Ended(pid_t pid) {
  std::string stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  std::size_t name = stat.rfind(')');
  return stat.empty() || (name != std::string::npos && stat.substr(name + 1, 3) == " Z ");
}

// Polls until the process has ended; false when it still runs at the bound.
bool WaitEnded(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + test::kNever;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RebootOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entered_.emplace(vm_);
    ASSERT_TRUE(entered_->Entered());
  }
  void TearDown() override {
    main_->sync([&] { helper_.reset(); });
    entered_.reset();
  }

  test::VmFolder vm_;
  std::optional<test::EnteredVmFolder> entered_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  hv::ScriptedHypervisor hv_;
  std::unique_ptr<Helper> helper_ = std::make_unique<Helper>(*main_);
};

// The network process is told to stop (its lifeline closed, SIGTERM) and
// waited for before the VM goes, so it never runs on against a released VM.
TEST_F(RebootOrderTest, TheNetworkProcessIsStoppedBeforeTheVMIsReleased) {
  const std::string record = vm_.Join("record");
  Helper& h = *helper_;
  h.cfg.cpus = 1;
  h.cfg.memoryMiB = 128;
  h.cfg.disk = "disk.img";
  h.cfg.vmm = std::string(kOwnVMM);
  h.cfg.network = NetworkConfig{.argv = {QM_VZ_FAKE_NETWORK, record, "wait"}};
  h.hypervisor = &hv_;
  auto reset = std::make_shared<std::promise<void>>();
  h.machineEnded = [reset](MachineEnd end) {
    if (std::holds_alternative<MachineEnd::Reboot>(end.kind)) reset->set_value();
  };
  hv_.script(0, {hv::Step::hvc(kSystemReset)});
  main_->sync([&] {
    h.chooseMachine({});
    h.makeServices();
    h.network->spawn();
    h.machine->start([](std::optional<std::string>) {});
  });
  std::string vmm;
  main_->sync([&] { vmm = h.runningVMM(); });
  ASSERT_EQ(vmm, std::string(kOwnVMM));
  ASSERT_EQ(reset->get_future().wait_for(test::kNever), std::future_status::ready);
  ASSERT_TRUE(test::WaitForFile(
      record, [](const std::string& r) { return test::Contains(r, "run pid="); }));
  ASSERT_TRUE(hv_.waitLiveVcpus(0, std::chrono::milliseconds(test::kNever)));

  pid_t network = 0;
  main_->sync([&] { network = h.network->pid(); });
  ASSERT_GT(network, 0);
  bool networkEnded = false;
  hv_.onVmDestroy([&] { networkEnded = WaitEnded(network); });
  main_->sync([&] { h.stopForReboot(); });
  hv_.onVmDestroy({});
  EXPECT_TRUE(networkEnded) << "the VM was released while the network process still ran";
  EXPECT_EQ(hv_.vmDestroyCalls(), 1);
  EXPECT_TRUE(test::Contains(vm_.Read("state.json"), "\"state\":\"rebooting\""));
}

}  // namespace
}  // namespace vz
