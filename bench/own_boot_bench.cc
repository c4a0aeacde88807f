// The own machine's boot on the executing hypervisor backend: the time from
// starting the machine to the firmware's boot manager, and on to the UEFI
// shell, with a fresh variable store (the firmware formats it first) and a
// blank disk. One boot per iteration; the figures are seconds, and the guest
// instructions per second the firmware ran at on its way to the boot
// manager.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "platform/dispatch/queue.h"
#include "platform/hv/executing.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/config.h"
#include "vmhelper/common/log.h"
#include "vmhelper/process/helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_BootToBootManager(benchmark::State& state) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return state.SkipWithError("getcwd");
  auto main = dispatch::Queue::Serial("bench.main");
  double toBootManager = 0, toShell = 0, instructionsPerSecond = 0;
  for (auto _ : state) {
    qmtest::TempDir dir("qm-boot-");
    (void)base::WriteFileAtomic(dir.Join("disk.img"), std::string(1 << 20, '\0'));
    if (chdir(dir.Path().c_str()) != 0) return state.SkipWithError("chdir");
    (void)vz::openLog(dir.Join("helper.log"));
    auto cfg = vz::DecodeVMConfig(
        R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c.sock","vmm":"hypervisor"})");
    hv::ExecutingHypervisor hv;
    auto helper = std::make_unique<vz::Helper>(*main);
    helper->cfg = *cfg;
    helper->hypervisor = &hv;
    helper->guest = std::make_shared<vzf::SimulatedGuest>();
    auto start = Clock::now();
    main->sync([&] {
      helper->chooseMachine({});
      helper->startMachine();
    });
    auto until = [&](const std::string& part) {
      auto deadline = Clock::now() + std::chrono::minutes(5);
      while (base::ReadFile(dir.Join("serial.log")).value_or("").find(part) == std::string::npos) {
        if (Clock::now() > deadline) return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    toBootManager = until("BdsDxe: ");
    if (toBootManager > 0) {
      instructionsPerSecond = static_cast<double>(hv.guestInstructions()) / toBootManager;
    }
    toShell = until("UEFI Interactive Shell");
    main->sync([&] { helper.reset(); });
    (void)chdir(cwd);
    if (toBootManager < 0 || toShell < 0) return state.SkipWithError("the firmware did not boot");
  }
  state.counters["s_to_boot_manager"] = toBootManager;
  state.counters["s_to_shell"] = toShell;
  state.counters["guest_instructions_per_s"] = instructionsPerSecond;
}
BENCHMARK(BM_BootToBootManager)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
