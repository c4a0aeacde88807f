// Test support: the machine on the simulated framework, running in a
// temporary VM folder and served on a serial queue standing in for the main
// queue, with helper.log in the folder.
#ifndef VMHELPER_PROCESS_MACHINE_TEST_UTIL_H_
#define VMHELPER_PROCESS_MACHINE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/apple_machine.h"

namespace vz::test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entered_.emplace(vm_);  // the machine's files are relative
    ASSERT_TRUE(entered_->Entered());
    cfg_.cpus = 1;
    cfg_.memoryMiB = 256;
    cfg_.disk = "disk.img";
  }
  void TearDown() override {
    main_->sync([&] { machine_.reset(); });
    entered_.reset();
  }

  void StartMachine() {
    std::promise<std::optional<std::string>> started;
    main_->async([&] {
      auto m = AppleMachine::Make({.cfg = &cfg_, .main = main_.get(), .guest = guest_}, {});
      ASSERT_TRUE(m) << m.error().Text();
      machine_ = std::move(*m);
      machine_->start([&](std::optional<std::string> err) { started.set_value(err); });
    });
    ASSERT_EQ(started.get_future().get(), std::nullopt);
  }
  GuestMachine& machine() { return *machine_; }
  bool WaitLog(const std::function<bool(const std::string&)>& pred) {
    return WaitForFile(vm_.Join("helper.log"), pred);
  }

  VmFolder vm_;
  std::optional<EnteredVmFolder> entered_;
  VMConfig cfg_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  std::shared_ptr<vzf::SimulatedGuest> guest_ = std::make_shared<vzf::SimulatedGuest>();
  std::unique_ptr<GuestMachine> machine_;
};

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace vz::test

#endif  // VMHELPER_PROCESS_MACHINE_TEST_UTIL_H_
