// MMIO exits dispatched per second: the part of a vCPU's data-abort handling
// that is the monitor's own (syndrome decode, bus lookup across the board's
// regions, the device call, the load's masking and extension), with the
// serial port, the clock and the flash bank on the bus as in the machine.
//
//   build/bench/bench_mmio_bus --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "vmhelper/machine/exit_decode.h"
#include "vmhelper/machine/flash_bank.h"
#include "vmhelper/monitor/mmio_bus.h"
#include "vmhelper/monitor/pl011.h"
#include "vmhelper/monitor/pl031.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace {

struct Board {
  Board() {
    (void)hv.gicCreate({vz::Layout::gicDist, vz::Layout::gicRedist});
    auto opened = vz::FlashBank::open(dir.Join("edk2-vars"), std::vector<uint8_t>(0xC0000, 0));
    flash = std::move(*opened);
    bus.add(vz::Layout::flashVars, flash->size(), flash.get());
    bus.add(vz::Layout::uart, vz::Layout::uartSize, &uart);
    bus.add(vz::Layout::rtc, vz::Layout::rtcSize, &rtc);
  }
  qmtest::TempDir dir;
  hv::ScriptedHypervisor hv;
  std::unique_ptr<vz::FlashBank> flash;
  vz::PL011 uart{vz::SPI{vz::Layout::uartSPI, &hv}, [](auto) {}};
  vz::PL031 rtc;
  vz::MMIOBus bus;
};

// One exit: what the vCPU does between the hypervisor's return and the next run.
uint64_t dispatch(const vz::MMIOBus& bus, uint64_t syndrome, uint64_t address, uint64_t reg) {
  vz::DataAbort a = vz::decodeDataAbort(syndrome);
  auto hit = bus.find(address);
  if (!hit) return 0;
  if (a.write) {
    hit->device->write(hit->offset, a.size, vz::storeValue(a, reg));
    return 0;
  }
  return vz::loadValue(a, hit->device->read(hit->offset, a.size));
}

void exits(benchmark::State& state, const hv::Step& step, uint64_t reg) {
  Board board;
  uint64_t syndrome = step.exit.exception.syndrome;
  uint64_t address = step.exit.exception.physicalAddress;
  for (auto _ : state) benchmark::DoNotOptimize(dispatch(board.bus, syndrome, address, reg));
  state.SetItemsProcessed(state.iterations());
  state.counters["exits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UartFlagRead(benchmark::State& state) {
  exits(state, hv::Step::mmioRead(vz::Layout::uart + 0x18, 4, 1), 0);
}
void BM_UartIdRead(benchmark::State& state) {
  exits(state, hv::Step::mmioRead(vz::Layout::uart + 0xFE0, 4, 1), 0);
}
void BM_RtcRead(benchmark::State& state) {
  exits(state, hv::Step::mmioRead(vz::Layout::rtc, 4, 1), 0);
}
void BM_FlashArrayRead(benchmark::State& state) {
  exits(state, hv::Step::mmioRead(vz::Layout::flashVars + 0x40, 4, 1), 0);
}
void BM_UartMaskWrite(benchmark::State& state) {
  exits(state, hv::Step::mmioWrite(vz::Layout::uart + 0x38, 4, 1, 0), 0);
}

BENCHMARK(BM_UartFlagRead);
BENCHMARK(BM_UartIdRead);
BENCHMARK(BM_RtcRead);
BENCHMARK(BM_FlashArrayRead);
BENCHMARK(BM_UartMaskWrite);

}  // namespace
