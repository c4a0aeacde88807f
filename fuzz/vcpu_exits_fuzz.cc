// Runs a vCPU through exits built from raw bytes: exceptions of any class
// and syndrome (PSCI calls, trapped registers, data aborts inside and
// outside RAM and on the UART), waits, timer and forced exits, and exits the
// loop does not know, on a two-vCPU machine with the scripted hypervisor.
// Checks what must hold for any guest: the loop handles every exit or ends
// the machine with a reason, at most once, and the sanitizers see no fault.
//
// Input: exits of 25 bytes each: kind, then three u64 values (syndrome or
// X0, the physical address or X1, a register value).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hv/scripted.h"
#include "vmhelper/machine/hv_machine.h"
#include "vmhelper/monitor/pl011.h"
#include "vmhelper/machine/vcpu.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace {

using hv::Step;

constexpr std::size_t kStepBytes = 25;
constexpr std::size_t kMostSteps = 64;

Step stepOf(const std::uint8_t* p) {
  uint64_t a, b, c;
  std::memcpy(&a, p + 1, 8);
  std::memcpy(&b, p + 9, 8);
  std::memcpy(&c, p + 17, 8);
  // Addresses mostly near the devices and RAM, so that aborts meet them.
  uint64_t near =
      (b & 1) ? vz::Layout::ram + (b >> 1) % (8 << 20) : vz::Layout::uart + (b >> 1) % 0x2000;
  switch (p[0] % 10) {
    case 0:
      return Step::exception(a, near);
    case 1:
      return Step::hvc(0x84000000 | (a & 0xF) | ((a >> 4) & 1) << 30, b, c, 0);
    case 2:
      return Step::smc(a, b, c, 0);
    case 3:
      return Step::sysReg(a & 1, (a >> 1) & 3, (a >> 3) & 7, (a >> 6) & 15, (a >> 10) & 15,
                          (a >> 14) & 7, (a >> 17) & 31)
          .with(hv::X(static_cast<unsigned>(c % 31)), c);
    case 4:
      return Step::mmio({.address = near,
                         .size = 1u << (a & 3),
                         .srt = static_cast<unsigned>((a >> 2) & 31),
                         .write = ((a >> 7) & 1) != 0,
                         .signExtend = ((a >> 8) & 1) != 0,
                         .sixtyFour = ((a >> 9) & 1) != 0})
          .with(hv::X(static_cast<unsigned>((a >> 2) % 31)), c);
    case 5:
      return Step::abortWithoutSyndrome(near);
    case 6:
      return Step::wfi();
    case 7:
      return Step::vtimer();
    case 8:
      return Step::canceled();
    default:
      return Step::unknown();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  for (std::size_t at = 0; at + kStepBytes <= size && steps.size() < kMostSteps; at += kStepBytes) {
    steps.push_back(stepOf(data + at));
  }
  if (steps.empty()) return 0;

  hv::ScriptedHypervisor hv;
  auto memory = vz::GuestMemory::create(hv, vz::Layout::ram, 8 << 20);
  if (!memory) std::abort();
  vz::HVMachine machine(hv, std::move(*memory), 2);
  std::mutex mu;
  std::condition_variable cond;
  int exits = 0;
  machine.setOnExit([&](const vz::MachineExit& e) {
    if (e.kind == vz::MachineExit::Kind::kFailed && e.text.empty()) std::abort();
    std::lock_guard lock(mu);
    ++exits;
    cond.notify_all();
  });
  vz::PL011 uart(vz::SPI{vz::Layout::uartSPI, &hv}, [](std::span<const uint8_t>) {});
  machine.bus().add(vz::Layout::uart, 0x1000, &uart);
  if (!machine.createGIC()) std::abort();
  if (!machine.startVCPUs(0x1234)) std::abort();

  std::size_t n = steps.size();
  hv.script(vz::mpidr(0), std::move(steps));
  if (!machine.vcpus()[0]->powerOn(vz::Layout::ram, 0)) std::abort();
  // Until vCPU 0 has taken every exit, has turned itself off, or the
  // machine has ended (a vCPU that ended it takes no more).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (hv.waitRuns(vz::mpidr(0), n + 1, std::chrono::milliseconds(1))) break;
    if (!machine.vcpus()[0]->isOn()) break;  // CPU_OFF: it waits for a CPU_ON
    std::unique_lock lock(mu);
    if (cond.wait_for(lock, std::chrono::milliseconds(1), [&] { return exits > 0; })) break;
    if (std::chrono::steady_clock::now() > deadline) std::abort();
  }
  machine.destroy();
  std::lock_guard lock(mu);
  if (exits > 1) std::abort();
  return 0;
}
