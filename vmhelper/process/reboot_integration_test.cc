// Reboot in place: the real program, on a simulated guest scripted to reset
// when its capsule port is reached.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/machine_test_util.h"

namespace vz::test {
namespace {

// Gives -1 for a run without a status and for one that did not exit by itself, such as a death by
// signal, so neither can pass for the 0 or 1 the tests expect.
int ExitCode(const base::RunResult& r) {
  if (!r.status || !r.status->Exited()) return -1;
  return r.status->Code();
}

// The log's messages without their time stamps.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    // A last line without a newline still counts. Taking the size as its end also finishes the
    // loop, since start then becomes size + 1.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // Cuts at the first blank only: "2026-12-15T06:12:26Z state running" gives "state running". A
    // line without a blank is kept whole.
    std::size_t blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return out;
}

// Runs the real program as a child process on a folder holding vm.json and guest.json. Dialling
// capsule_ on the host reaches port 1024 in the guest, whose service of kind "reset" resets it, so
// each test picks the moment of the reset.
class RebootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_.Write("vm.json", R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock",)"
                         R"("capsuleVsockPort":1024,"macAddress":"02:00:00:00:00:01",)"
                         R"("network":{"argv":[")" +
                             std::string(QM_VZ_FAKE_NETWORK) + R"(",")" + vm_.Join("record") +
                             R"(","wait"]}})");
    vm_.Write("guest.json", R"({"services":[{"port":1024,"kind":"reset"}]})");
  }
  base::Expected<base::Process> Start(base::Command cmd) {
    return base::Process::Start(base::Context::Background(), std::move(cmd));
  }
  // The ssh port is picked afresh on each call, as no test connects to it. The capsule port must
  // be the member, since that is the one the tests dial.
  std::vector<std::string> Args(const std::string& folder) {
    return {"--ssh-port", std::to_string(FreePort()), "--capsule-port", std::to_string(capsule_),
            folder};
  }

  VmFolder vm_;
  std::uint16_t capsule_ = FreePort();
};

TEST_F(RebootTest, GuestResetReExecutesWithTheSamePidAndKeepsTheLogs) {
  // Seeded so that rotation can be seen: the first start moves both files to their ".1" names. A
  // second rotation would replace this text with the first image's log.
  vm_.Write("helper.log", "old helper\n");
  vm_.Write("net.log", "old net\n");
  // A relative folder: the new image, already inside it, must still find it.
  std::filesystem::path folder(vm_.Path());
  // For a folder /tmp/x the child runs in /tmp with the argument "x". Passed on unchanged to an
  // image that starts in /tmp/x, it would mean /tmp/x/x.
  base::Command cmd = vm_.Command(Args(folder.filename().string()));
  cmd.dir = folder.parent_path().string();
  auto p = Start(std::move(cmd));
  ASSERT_TRUE(p) << p.error().Text();
  const std::string pid = std::to_string(p->Pid());
  // The first network process must have recorded its pid before the reset, because the test later
  // looks that pid up in the record.
  ASSERT_TRUE(
      WaitForFile(vm_.Join("record"), [](const std::string& r) { return Contains(r, "\n"); }));
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& l) { return Contains(l, "state running"); }));

  base::UniqueFd reset = Dial(capsule_);
  ASSERT_TRUE(reset.valid());
  // One "state running" comes from each boot, so the second shows that the new image has its guest
  // up.
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& l) {
    return CountOf(l, " state running\n") == 2;
  })) << vm_.Read("helper.log");
  std::string status = AskControl(vm_.Join("c.sock"), "status");
  EXPECT_TRUE(Contains(status, "\"pid\":" + pid + ",")) << status;
  EXPECT_TRUE(Contains(status, "\"state\":\"running\"")) << status;

  auto messages = Messages(vm_.Read("helper.log"));
  auto rebooting = std::find(messages.begin(), messages.end(), "state rebooting");
  ASSERT_NE(rebooting, messages.end());
  std::vector<std::string> after(rebooting + 1, messages.end());
  // Keeps the indexing below in range. Only the first two messages after the reboot have a fixed
  // place.
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0], "starting pid " + pid + " cpus=1 memoryMiB=512");
  EXPECT_EQ(after[1], "state starting");
  // The blank after the pid keeps 12 from matching 123.
  EXPECT_EQ(CountOf(vm_.Read("helper.log"), "starting pid " + pid + " "), 2);
  EXPECT_EQ(vm_.Read("helper.log.1"), "old helper\n") << "no rotation on the reboot";
  EXPECT_EQ(vm_.Read("net.log.1"), "old net\n");
  EXPECT_EQ(CountOf(vm_.Read("serial.log"), "simulated guest: booted\n"), 2);
  // The first network process was stopped and reaped before the new image
  // started its own; neither saw the marker.
  ASSERT_TRUE(WaitForFile(vm_.Join("record"),
                          [](const std::string& r) { return CountOf(r, "run pid=") == 2; }));
  std::string record = vm_.Read("record");
  EXPECT_EQ(CountOf(record, " marker=0 "), 2) << record;
  // find gives the first run, 8 is the length of "run pid=", and stoi stops at the blank after the
  // digits.
  pid_t first = std::stoi(record.substr(record.find("run pid=") + 8));
  // Signal 0 delivers nothing and only asks whether the pid exists. An unreaped child still
  // exists, so ESRCH shows that the process was reaped as well as stopped.
  EXPECT_EQ(kill(first, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(WaitForFile(vm_.Join("net.log"), [](const std::string& l) {
    return CountOf(l, "network helper says hello\n") == 2;
  })) << "net.log goes on growing";

  ASSERT_TRUE(p->Signal(SIGTERM));
  base::RunResult r = p->Wait(base::Context::Background());
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_EQ(std::to_string(r.pid), pid);
}

// The helper resolves its own path once, at start-up. Deleting the program afterwards does not
// disturb the running image, and the loss shows only when the reset makes it execute that path.
TEST_F(RebootTest, AnExecutableGoneBeforeTheResetIsFatal) {
  std::string copy = vm_.Join("vz-copy");
  std::filesystem::copy_file(QM_VZ_BINARY, copy);
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  // The message names the resolved path, which differs from copy when the temporary folder is
  // reached through a symbolic link.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(copy.c_str(), resolved), nullptr);
  base::Command cmd = vm_.Command(Args(vm_.Path()));
  cmd.program = copy;
  auto p = Start(std::move(cmd));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& l) { return Contains(l, "state running"); }));
  ASSERT_EQ(unlink(copy.c_str()), 0);
  base::UniqueFd reset = Dial(capsule_);
  ASSERT_TRUE(reset.valid());
  base::RunResult r = p->Wait(base::Context::Background());
  EXPECT_EQ(ExitCode(r), 1);
  const std::string text = "reboot: exec " + std::string(resolved) + ": No such file or directory";
  // Compared whole, so stderr may hold nothing but this line. state.json carries the same text
  // without the newline.
  EXPECT_EQ(r.stderr_text, text + "\n");
  std::string state = vm_.Read("state.json");
  EXPECT_TRUE(Contains(state, "\"state\":\"failed\"")) << state;
  EXPECT_TRUE(Contains(state, "\"error\":\"" + text + "\"")) << state;
}

// A SIGTERM that comes while the old image lets go of the guest is carried
// out by the new image: one is enough.
TEST_F(RebootTest, ASigtermWhileRebootingStopsTheNewImage) {
  // A network process that outlives SIGTERM keeps the old image rebooting for
  // the time it waits for it.
  vm_.Write("vm.json", R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock",)"
                       R"("capsuleVsockPort":1024,"macAddress":"02:00:00:00:00:01",)"
                       R"("network":{"argv":["/bin/sh","-c","trap '' TERM; sleep 3"]}})");
  // The empty trap makes the shell ignore SIGTERM, and sleep inherits that, so the process can
  // last its full 3 seconds. The test has to see "rebooting" and send its own SIGTERM within that
  // time.
  auto p = Start(vm_.Command(Args(vm_.Path())));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& l) { return Contains(l, "state running"); }));
  base::UniqueFd reset = Dial(capsule_);
  ASSERT_TRUE(reset.valid());
  // Sent any earlier, the signal would meet a running guest and test an ordinary stop.
  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"), [](const std::string& s) {
    return Contains(s, "\"state\":\"rebooting\"");
  }));
  ASSERT_TRUE(p->Signal(SIGTERM));
  // The time limit keeps a SIGTERM lost across the exec from hanging the test.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kNever);
  base::RunResult r = p->Wait(ctx);
  cancel();
  EXPECT_EQ(ExitCode(r), 0) << vm_.Read("helper.log");
  std::string log = vm_.Read("helper.log");
  // Two starts show that the new image ran and did the stopping. A count of 1 would mean that the
  // old image ended without the exec.
  EXPECT_EQ(CountOf(log, " starting pid "), 2) << log;
  EXPECT_TRUE(Contains(vm_.Read("state.json"), "\"state\":\"stopped\""));
}

// A guest asked to stop that resets instead is not brought back: the stop
// is carried out, and whoever asked for it sees the process end.
TEST_F(RebootTest, AResetWhileStoppingStopsInsteadOfRebooting) {
  // With ignoreStop the guest does not end when asked, so the helper stays in "stopping" until the
  // dial below resets it.
  vm_.Write("guest.json", R"({"ignoreStop":true,"services":[{"port":1024,"kind":"reset"}]})");
  auto p = Start(vm_.Command(Args(vm_.Path())));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& l) { return Contains(l, "state running"); }));
  ASSERT_TRUE(p->Signal(SIGTERM));
  // The stop has to be under way before the reset, which would otherwise be an ordinary reboot.
  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"), [](const std::string& s) {
    return Contains(s, "\"state\":\"stopping\"");
  }));
  base::UniqueFd reset = Dial(capsule_);
  ASSERT_TRUE(reset.valid());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kNever);
  base::RunResult r = p->Wait(ctx);
  cancel();
  EXPECT_EQ(ExitCode(r), 0) << vm_.Read("helper.log");
  EXPECT_TRUE(Contains(vm_.Read("state.json"), "\"state\":\"stopped\""));
  // The network process's own lines come when they come.
  std::vector<std::string> messages;
  for (std::string& m : Messages(vm_.Read("helper.log"))) {
    if (!m.starts_with("network: ")) messages.push_back(std::move(m));
  }
  auto stopping = std::find(messages.begin(), messages.end(), "state stopping");
  ASSERT_NE(stopping, messages.end());
  // Compares everything after "state stopping", so an extra message such as "state rebooting"
  // fails the test just as a missing one does.
  EXPECT_EQ(std::vector<std::string>(stopping + 1, messages.end()),
            (std::vector<std::string>{
                "the guest reset while asked to stop; stopped instead of rebooting",
                "state stopped",
            }));
  EXPECT_EQ(CountOf(vm_.Read("helper.log"), " starting pid "), 1);
}

}  // namespace
}  // namespace vz::test
