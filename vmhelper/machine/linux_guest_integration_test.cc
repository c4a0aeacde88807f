// The quarrymint-vz program on its own machine booting a real Linux guest
// (scripts/guest-image): the embedded firmware starts Debian's arm64 kernel
// from the disk through its EFI stub, the kernel's own drivers bind to the
// monitor's virtio devices, and its /init reports what it sees on the serial
// console before powering the machine off through PSCI.
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "vmhelper/common/vm_folder_test_util.h"

namespace vz::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds no working run comes near; how long a boot takes is bench/'s figure.
constexpr auto kImageDeadline = std::chrono::minutes(10);
constexpr auto kBootDeadline = std::chrono::minutes(4);

// Builds (or finds cached) the guest image; its folder, or why not.
base::Expected<std::string> GuestImage() {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kImageDeadline);
  base::RunResult r =
      base::Run(ctx, base::Command{.program = QM_GUEST_IMAGE_SCRIPT, .args = {QM_GUEST_IMAGE_DIR}});
  cancel();
  if (!r.status) return std::unexpected(r.status.error());
  if (!r.status->Exited() || r.status->Code() != 0) {
    return std::unexpected(base::Error("scripts/guest-image failed: " + r.stderr_text));
  }
  return std::string(QM_GUEST_IMAGE_DIR);
}

// The "guest-check: WHAT WHICH ..." lines /init printed: the rest of each
// line by its first two words.
std::map<std::string, std::string> GuestChecks(const std::string& serial) {
  std::map<std::string, std::string> checks;
  re2::StringPiece rest(serial);
  std::string key, value;
  static const RE2 line(R"re((?m)^guest-check: (\S+ \S+) ?([^\r\n]*))re");
  while (RE2::FindAndConsume(&rest, line, &key, &value)) checks[key] = value;
  return checks;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  return hex;
}

TEST(LinuxGuestTest, DebiansKernelBindsEveryDeviceAndPowersTheMachineOff) {
  auto image = GuestImage();
  if (!image) GTEST_SKIP() << "the guest image could not be built: " << image.error().Text();

  VmFolder vm;
  // The disk as the image has it, with bytes of the host's own in its first
  // sector's boot code, which no firmware reads.
  std::string marker = "written on the host, read by the guest";
  marker.resize(64, '.');
  std::filesystem::copy_file(*image + "/disk.img", vm.Join("disk.img"),
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream disk(vm.Join("disk.img"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(disk.write(marker.data(), static_cast<std::streamsize>(marker.size())));
  }
  std::filesystem::create_directory(vm.Join("share"));
  vm.Write("share/from-host", "hello from the host\n");
  const std::string outsideText = "a host file outside the share\n";
  vm.Write("outside-the-share", outsideText);
  std::filesystem::create_symlink(vm.Join("outside-the-share"), vm.Join("share/outside-absolute"));
  std::filesystem::create_symlink("../outside-the-share", vm.Join("share/outside-relative"));
  vm.Write("vm.json", R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock",)"
                      R"("macAddress":"02:00:00:00:00:01","network":{"argv":[")" +
                          std::string(QM_VZ_FAKE_NETWORK) + R"(",")" + vm.Join("record") +
                          R"(","wait"]},"mounts":[{"tag":"share","path":")" + vm.Join("share") +
                          R"(","guestPath":"/mnt/share","readOnly":false}],"vmm":"hypervisor"})");

  std::time_t started = std::time(nullptr);
  std::uint16_t sshPort = FreePort();
  auto p = vm.Start({"--ssh-port", std::to_string(sshPort), vm.Path()});
  ASSERT_TRUE(p) << p.error().Text();

  // The ssh forward reaches the guest's vsock service, which echoes.
  auto deadline = Clock::now() + kBootDeadline;
  while (!Contains(vm.Read("serial.log"), "guest-check: vsock listening") &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string echoed;
  {
    base::UniqueFd fd = Dial(sshPort);
    ASSERT_TRUE(fd.valid()) << vm.Read("serial.log");
    const std::string hello = "bytes through the ssh forward\n";
    ASSERT_TRUE(base::WriteAll(fd.get(), hello));
    // Read until the bytes are back (or a bound passes); the close then ends
    // the guest's side.
    char buf[256];
    while (echoed.size() < hello.size()) {
      pollfd readable{.fd = fd.get(), .events = POLLIN, .revents = 0};
      if (poll(&readable, 1, 30000) != 1) break;
      ssize_t n = read(fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      echoed.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(echoed, "bytes through the ssh forward\n") << vm.Read("serial.log");
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kBootDeadline);
  base::RunResult r = p->Wait(ctx);
  cancel();
  std::time_t ended = std::time(nullptr);
  std::string serial = vm.Read("serial.log");
  ASSERT_TRUE(r.status && r.status->Exited()) << "still running: " << serial;
  EXPECT_EQ(r.status->Code(), 0) << vm.Read("helper.log");
  EXPECT_TRUE(Contains(vm.Read("state.json"), "\"state\":\"stopped\"")) << vm.Read("state.json");
  EXPECT_TRUE(Contains(serial, "reboot: Power down")) << serial;

  auto checks = GuestChecks(serial);
  ASSERT_TRUE(Contains(serial, "guest-check: done")) << "the checks did not finish: " << serial;
  for (const char* driver : {"virtio_blk", "virtio_net", "virtio_console", "virtio_rng",
                             "virtio_balloon", "vmw_vsock_virtio_transport", "virtiofs"}) {
    EXPECT_EQ(checks["driver " + std::string(driver)], "bound") << serial;
  }
  EXPECT_EQ(checks["disk vda"], "head " + Hex(marker)) << serial;
  EXPECT_EQ(checks["share share"], "from-host hello from the host") << serial;
  EXPECT_EQ(vm.Read("share/from-guest"), "written by the guest\n");
  for (const char* link : {"outside-absolute", "outside-relative"}) {
    EXPECT_EQ(checks["escape " + std::string(link)], "unreadable") << serial;
  }
  EXPECT_EQ(vm.Read("outside-the-share"), outsideText) << "the guest wrote outside its share";
  EXPECT_TRUE(Contains(serial, "guest-check: vsock served")) << serial;

  long long rtc = 0;
  ASSERT_TRUE(RE2::PartialMatch(serial, R"((?m)^guest-check: rtc (\d+))", &rtc)) << serial;
  EXPECT_GE(rtc, started - 2) << "the guest's RTC runs on the host's date";
  EXPECT_LE(rtc, ended + 2);
}

}  // namespace
}  // namespace vz::test
