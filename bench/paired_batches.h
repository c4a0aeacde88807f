// The device against its yardstick in one loop: each iteration times a batch
// through the device and then the same batch done directly, so both meet the
// same machine at the same moment, and the ratio stays true on a busy host.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace qmbench {

// Runs the benchmark's iterations and reports MiB/s of each side and
// "device_vs_direct" (1.0: as fast as direct). Both batches move `mibPerBatch`.
template <typename Device, typename Direct>
void ReportPairedBatches(benchmark::State& state, Device& device, Direct& direct,
                         double mibPerBatch) {
  using Clock = std::chrono::steady_clock;
  Clock::duration deviceTime{}, directTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    device.Batch();
    deviceTime += Clock::now() - t0;
    t0 = Clock::now();
    direct.Batch();
    directTime += Clock::now() - t0;
  }
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double mib = static_cast<double>(state.iterations()) * mibPerBatch;
  state.counters["device_MiBps"] = mib / seconds(deviceTime);
  state.counters["direct_MiBps"] = mib / seconds(directTime);
  state.counters["device_vs_direct"] = seconds(directTime) / seconds(deviceTime);
}

}  // namespace qmbench
