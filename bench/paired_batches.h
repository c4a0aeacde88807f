// The device against its yardstick in one loop: each iteration times a batch
// through the device and then the same batch done directly, so both meet the
// same machine at the same moment, and the ratio stays true on a busy host.
// The fastest batch of each side is reported too: on a host whose other work
// delays thread wake-ups, the device's handing over between threads suffers
// where the direct path does not, and the best batches show what each costs
// when it is not held up.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace qmbench {

// Runs the benchmark's iterations and reports MiB/s of each side and
// "device_vs_direct" (1.0: as fast as direct), over all batches and over each
// side's fastest batch ("_best"). Both batches move `mibPerBatch`.
template <typename Device, typename Direct>
void ReportPairedBatches(benchmark::State& state, Device& device, Direct& direct,
                         double mibPerBatch) {
  using Clock = std::chrono::steady_clock;
  Clock::duration deviceTime{}, directTime{};
  Clock::duration deviceBest = Clock::duration::max(), directBest = Clock::duration::max();
  for (auto _ : state) {
    auto t0 = Clock::now();
    device.Batch();
    auto t1 = Clock::now();
    direct.Batch();
    auto t2 = Clock::now();
    deviceTime += t1 - t0;
    directTime += t2 - t1;
    deviceBest = std::min(deviceBest, t1 - t0);
    directBest = std::min(directBest, t2 - t1);
  }
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double mib = static_cast<double>(state.iterations()) * mibPerBatch;
  state.counters["device_MiBps"] = mib / seconds(deviceTime);
  state.counters["direct_MiBps"] = mib / seconds(directTime);
  state.counters["device_vs_direct"] = seconds(directTime) / seconds(deviceTime);
  state.counters["device_best_MiBps"] = mibPerBatch / seconds(deviceBest);
  state.counters["direct_best_MiBps"] = mibPerBatch / seconds(directBest);
  state.counters["device_vs_direct_best"] = seconds(directBest) / seconds(deviceBest);
}

}  // namespace qmbench
