// The executing hypervisor backend's speed: guest instructions per second in
// a tight loop, and the round trip of a device access through the monitor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/hv/executing.h"

namespace {

constexpr uint64_t kRam = 0x40000000;
constexpr size_t kRamSize = 0x10000;

struct Guest {
  explicit Guest(const std::vector<uint32_t>& program) {
    hv.vmCreate(36);
    auto* ram = static_cast<uint8_t*>(*hv.vmAllocate(kRamSize));
    std::memcpy(ram, program.data(), program.size() * 4);
    hv.vmMap(ram, kRam, kRamSize, hv::kMemoryRead | hv::kMemoryWrite | hv::kMemoryExec);
    vcpu = *hv.vcpuCreate();
  }
  ~Guest() { hv.vcpuDestroy(vcpu.id); }
  hv::ExecutingHypervisor hv;
  hv::CreatedVcpu vcpu;
};

// 2^24 rounds of subs/b.ne, then HVC: 2 instructions a round.
void BM_GuestLoop(benchmark::State& state) {
  Guest g({0xd2a02000,    // movz x0, #0x100, lsl #16
           0xf1000400,    // subs x0, x0, #1
           0x54ffffe1,    // b.ne .-4
           0xd4000002});  // hvc #0
  for (auto _ : state) {
    g.hv.vcpuSetReg(g.vcpu.id, hv::Reg::kPC, kRam);
    g.hv.vcpuRun(g.vcpu.id);
  }
  state.SetItemsProcessed(state.iterations() * 2 * (int64_t{1} << 24));
}
BENCHMARK(BM_GuestLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// One device load answered the way the monitor's run loop answers it.
void BM_DeviceAccessRoundTrip(benchmark::State& state) {
  Guest g({0xd2a12001,    // movz x1, #0x900, lsl #16
           0xb9400022,    // ldr w2, [x1]
           0x17ffffff});  // b .-4
  g.hv.vcpuSetReg(g.vcpu.id, hv::Reg::kPC, kRam);
  for (auto _ : state) {
    g.hv.vcpuRun(g.vcpu.id);
    g.hv.vcpuSetReg(g.vcpu.id, hv::X(0), 1);
    g.hv.vcpuSetReg(g.vcpu.id, hv::Reg::kPC, *g.hv.vcpuGetReg(g.vcpu.id, hv::Reg::kPC) + 4);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceAccessRoundTrip)->UseRealTime();

}  // namespace
