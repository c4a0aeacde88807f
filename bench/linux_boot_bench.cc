// Debian's arm64 kernel and initramfs (scripts/guest-image) booted from the
// same disk through the same UEFI firmware on the own monitor (the real
// quarrymint-vz, 1 vCPU) and, as the yardstick in the same run, on
// qemu-system-aarch64's TCG. Figures in seconds: each one's time from start
// to the guest's userspace and to its power-off, and the ratio of the
// monitor's to QEMU's; and the guest's dd of 16 MiB of its virtio disk against
// the host reading the image file. Skips when QEMU or the image is missing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/process/process.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQemu = "qemu-system-aarch64";
constexpr const char* kFirmware = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd";
constexpr auto kBound = std::chrono::minutes(5);

struct Boot {
  double toUserspace = -1;
  double toPowerOff = -1;
  double guestDdSeconds = -1;
};

// Knocks once on the guest's vsock service through the helper's ssh
// forward, so the guest goes on to power off instead of waiting for it.
void Knock(const std::string& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

// Runs cmd until it ends, watching serial for the guest's first line (and,
// given the ssh port, for its vsock service).
Boot Time(const base::Command& cmd, const std::string& serial, const std::string& sshPort = "") {
  Boot boot;
  auto start = Clock::now();
  auto p = base::Process::Start(base::Context::Background(), cmd);
  if (!p) return boot;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kBound);
  std::thread watch([&] {
    while (Clock::now() - start < kBound) {
      std::string log = base::ReadFile(serial).value_or("");
      if (boot.toUserspace < 0 && log.find("guest-check: userspace up") != std::string::npos) {
        boot.toUserspace = std::chrono::duration<double>(Clock::now() - start).count();
        if (sshPort.empty()) return;
      }
      if (!sshPort.empty() && log.find("guest-check: vsock listening") != std::string::npos) {
        Knock(sshPort);
        return;
      }
      if (ctx.Done()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  base::RunResult r = p->Wait(ctx);
  cancel();
  watch.join();
  if (r.status && r.status->Exited() && r.status->Code() == 0) {
    boot.toPowerOff = std::chrono::duration<double>(Clock::now() - start).count();
  }
  double from = 0, to = 0;
  if (RE2::PartialMatch(base::ReadFile(serial).value_or(""),
                        R"(guest-check: dd vda 16 MiB from ([0-9.]+) to ([0-9.]+) s)", &from,
                        &to)) {
    boot.guestDdSeconds = to - from;
  }
  return boot;
}

// A loopback port free now, for the helper's ssh forward.
std::string FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

bool OnPath(const std::string& name) {
  base::RunResult r =
      base::Run(base::Context::Background(),
                base::Command{.program = "sh", .args = {"-c", "command -v " + name}});
  return r.status && r.status->Exited() && r.status->Code() == 0;
}

void BM_LinuxBootAgainstQemu(benchmark::State& state) {
  if (!OnPath(kQemu)) return state.SkipWithError("qemu-system-aarch64 is not installed");
  base::RunResult built =
      base::Run(base::Context::Background(),
                base::Command{.program = QM_GUEST_IMAGE_SCRIPT, .args = {QM_GUEST_IMAGE_DIR}});
  if (!built.status || !built.status->Exited() || built.status->Code() != 0) {
    return state.SkipWithError("the guest image could not be built");
  }
  const std::string image = std::string(QM_GUEST_IMAGE_DIR) + "/disk.img";
  Boot monitor, qemu;
  double hostRead = 0;
  for (auto _ : state) {
    qmtest::TempDir dir("qm-linux-boot-");
    std::filesystem::copy_file(image, dir.Join("disk.img"));
    (void)base::WriteFileAtomic(
        dir.Join("vm.json"),
        R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock","vmm":"hypervisor"})");
    std::string sshPort = FreePort();
    monitor =
        Time(base::Command{.program = QM_VZ_BINARY, .args = {"--ssh-port", sshPort, dir.Path()}},
             dir.Join("serial.log"), sshPort);

    qmtest::TempDir qdir("qm-linux-boot-qemu-");
    std::filesystem::copy_file(image, qdir.Join("disk.img"));
    qemu = Time(
        base::Command{
            .program = kQemu,
            .args = {"-M",         "virt",
                     "-cpu",       "cortex-a72",
                     "-m",         "512",
                     "-smp",       "1",
                     "-accel",     "tcg",
                     "-nographic", "-no-reboot",
                     "-nic",       "none",
                     "-bios",      kFirmware,
                     "-drive",     "if=none,id=d0,format=raw,file=" + qdir.Join("disk.img"),
                     "-device",    "virtio-blk-pci,drive=d0",
                     "-serial",    "file:" + qdir.Join("serial.log"),
                     "-monitor",   "none"}},
        qdir.Join("serial.log"));

    auto start = Clock::now();
    std::ifstream in(image, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 16 && in.read(block.data(), static_cast<std::streamsize>(block.size()));
         ++i) {
    }
    hostRead = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (monitor.toPowerOff < 0) return state.SkipWithError("the monitor's boot did not finish");
  if (qemu.toPowerOff < 0) return state.SkipWithError("QEMU's boot did not finish");
  state.counters["monitor_userspace_s"] = monitor.toUserspace;
  state.counters["monitor_poweroff_s"] = monitor.toPowerOff;
  state.counters["qemu_userspace_s"] = qemu.toUserspace;
  state.counters["qemu_poweroff_s"] = qemu.toPowerOff;
  state.counters["userspace_ratio"] = monitor.toUserspace / qemu.toUserspace;
  state.counters["guest_dd_s"] = monitor.guestDdSeconds;
  state.counters["host_read_s"] = hostRead;
}
BENCHMARK(BM_LinuxBootAgainstQemu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
