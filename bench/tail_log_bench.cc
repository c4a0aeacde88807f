// What the log page call costs on a large daemon log: the last 400 lines of
// a 200 MiB file. Target: under 5 ms per call and under 1 MiB read, whatever
// the log's size (the bytes_read counter comes from /proc/self/io).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "desktop/internal/qm/logs.h"
#include "testing/temp_dir.h"

namespace {

// Bytes this process has read through read and pread so far.
std::int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void BM_TailLog200MiB(benchmark::State& state) {
  qmtest::TempDir dir("qm-bench-");
  const std::string path = dir.Join("daemon.log");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string line =
        "2026-12-16T16:40:00.000000Z INFO reconcile workstation=default/web phase=Running "
        "took=12ms\n";
    const std::size_t target = std::size_t{200} << 20;
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += line;
    for (std::size_t written = 0; written < target; written += chunk.size()) out << chunk;
  }
  std::int64_t read = 0;
  for (auto _ : state) {
    const std::int64_t before = bytesRead();
    std::string tail = qm::TailLog(path, 400);
    read += bytesRead() - before;
    benchmark::DoNotOptimize(tail);
  }
  state.counters["bytes_read"] =
      benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TailLog200MiB)->Unit(benchmark::kMillisecond);

}  // namespace
