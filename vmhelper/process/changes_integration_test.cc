// The change forwarder inside the quarrymint-vz program, on the simulated
// machine: made from vm.json, started with the machine, stopped at its end.
#include <gtest/gtest.h>
#include <signal.h>

#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/machine_test_util.h"

namespace vz::test {
namespace {

// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes.
// Mount("ro", "/t/ro", true) gives {"tag":"ro","path":"/t/ro","guestPath":"/ro","readOnly":true}.
std::string Mount(const std::string& tag, const std::string& path, bool readOnly) {
  return R"({"tag":")" + tag + R"(","path":")" + path + R"(","guestPath":"/)" + tag +
         R"(","readOnly":)" + (readOnly ? "true" : "false") + "}";
}

// rest is one or more members already written as JSON. It must not be empty, because a comma is
// put before it.
std::string VmJSON(const std::string& mounts, const std::string& rest) {
  return R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c","mounts":[)" + mounts +
         "]," + rest + "}";
}

TEST(HelperChangesTest, WatchesTheWritableShareOnceRunningAndReportsAGuestThatTakesNothing) {
  VmFolder vm;
  qmtest::TempDir host("qm-vz-share-");
  ASSERT_TRUE(base::MakeDirs(host.Join("rw"), 0755));
  ASSERT_TRUE(base::MakeDirs(host.Join("ro"), 0755));
  vm.Write("vm.json",
           VmJSON(Mount("rw", host.Join("rw"), false) + "," + Mount("ro", host.Join("ro"), true),
                  R"("changesPort":9000)"));
  // Nothing in the guest listens on the changes port.
  vm.Write("guest.json", R"({"services":[]})");
  auto p = vm.Start({"--ssh-port", std::to_string(FreePort()), vm.Path()});
  ASSERT_TRUE(p) << p.error().Text();
  // The file is written only after this line is in the log, so that the change happens while the
  // share is being watched. The count is 1 of two mounts, as the read-only one is left out.
  ASSERT_TRUE(WaitForFile(vm.Join("helper.log"), [](const std::string& log) {
    return Contains(log,
                    " changes: watching 1 writable shares; changed paths go to guest vsock "
                    "port 9000\n");
  }));
  ASSERT_TRUE(base::WriteFileAtomic(host.Join("rw/new.txt"), "x"));
  // With no listener in the guest, the failed delivery is the proof that the new file was noticed
  // and a batch was sent.
  ASSERT_TRUE(WaitForFile(vm.Join("helper.log"), [](const std::string& log) {
    return Contains(log,
                    " changes: the guest did not take a batch on vsock port 9000 (vsock port "
                    "9000: ");
  }));
  // This machine is ended by the signal, and the program must still exit with code 0 after a
  // failed delivery.
  ASSERT_TRUE(p->Signal(SIGTERM));
  base::RunResult r = p->Wait(base::Context::Background());
  ASSERT_TRUE(r.status && r.status->Exited());
  EXPECT_EQ(r.status->Code(), 0);
  std::string log = vm.Read("helper.log");
  // find returns the largest value for a missing text, so a log without "state running" fails here
  // too.
  EXPECT_LT(log.find("state running"), log.find("changes: watching")) << log;
  // The log is read after the program has exited, so a repeated report would be counted.
  EXPECT_EQ(CountOf(log, "did not take a batch"), 1) << log;
}

TEST(HelperChangesTest, ForwardsNothingWhenEveryWritableShareIsGuarded) {
  VmFolder vm;
  qmtest::TempDir host("qm-vz-share-");
  ASSERT_TRUE(base::MakeDirs(host.Join("Desktop/project"), 0755));
  ASSERT_TRUE(base::MakeDirs(host.Join("ro"), 0755));
  // The skip entry is the parent "Desktop" while the share is "Desktop/project", so the match
  // comes from the folder above. The read-only mount must not count as a share left to watch.
  vm.Write("vm.json",
           VmJSON(Mount("p", host.Join("Desktop/project"), false) + "," +
                      Mount("ro", host.Join("ro"), true),
                  R"("changesPort":9000,"changesSkip":[")" + host.Join("Desktop") + R"("])"));
  vm.Write("guest.json", R"({"runForMs":300})");
  base::RunResult r = vm.Run({"--ssh-port", std::to_string(FreePort()), vm.Path()});
  ASSERT_TRUE(r.status && r.status->Exited());
  EXPECT_EQ(r.status->Code(), 0);
  std::string log = vm.Read("helper.log");
  const std::string line =
      " changes: every writable share is inside a folder macOS guards with a privacy prompt; "
      "watching nothing\n";
  EXPECT_EQ(CountOf(log, line), 1) << log;
  // With nothing to watch, the message comes before the start of the machine, unlike the watching
  // line in the test above, which follows "state running".
  EXPECT_LT(log.find(line), log.find("starting pid")) << log;
  EXPECT_FALSE(Contains(log, "changes: watching")) << log;
}

}  // namespace
}  // namespace vz::test
