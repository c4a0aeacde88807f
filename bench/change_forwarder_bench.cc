// The change forwarder's cost per file-system event: 100,000 events through
// its filter (skip flags, change flags, skipped folders, the echo check
// against raised files) and into the batch (duplicates folded, bounds
// kept). The target is under 2 µs an event ("per_event").
//
//   build/bench/bench_change_forwarder --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/real_path.h"
#include "vmhelper/process/change_forwarder.h"

namespace {

constexpr int kEvents = 100'000;

struct Burst {
  std::vector<std::pair<std::string, fsevents::EventFlags>> events;
  std::vector<std::string> raisedLines;
};

// A build's worth of events in one share: writes to a few thousand files,
// a tenth of them echoes of the guest's raises, removals and attribute
// changes alone, files in a skipped folder, and a few events that name
// nothing usable.
Burst makeBurst(const std::string& share) {
  Burst b;
  std::mt19937 rng(42);
  std::vector<std::string> raised;
  for (int i = 0; i < 200; ++i) {
    std::string name = "raised/r" + std::to_string(i) + ".o";
    (void)base::WriteFileAtomic(share + "/" + name, "object");
    raised.push_back(share + "/" + name);
    b.raisedLines.push_back("s\t" + name);
  }
  for (int i = 0; i < kEvents; ++i) {
    const int kind = static_cast<int>(rng() % 100);
    const int file = static_cast<int>(rng() % 3000);
    std::string path =
        share + "/src/module" + std::to_string(file % 40) + "/file" + std::to_string(file) + ".cc";
    fsevents::EventFlags flags = fsevents::kItemModified | fsevents::kItemIsFile;
    if (kind < 10) {
      path = raised[static_cast<std::size_t>(file) % raised.size()];
    } else if (kind < 20) {
      flags = fsevents::kItemRemoved | fsevents::kItemIsFile;
    } else if (kind < 30) {
      flags = fsevents::kItemInodeMetaMod | fsevents::kItemIsFile;
    } else if (kind < 35) {
      path = share + "/private/secret" + std::to_string(file);
    } else if (kind < 36) {
      flags = fsevents::kEventFlagMustScanSubDirs;
    } else if (kind < 50) {
      flags = fsevents::kItemCreated | fsevents::kItemModified | fsevents::kItemIsFile;
    }
    b.events.emplace_back(std::move(path), flags);
  }
  return b;
}

void BM_NoteBurst(benchmark::State& state) {
  qmtest::TempDir dir("qm-bench-changes-");
  const std::string share = vz::realPath(dir.Path());
  (void)base::MakeDirs(share + "/raised", 0755);
  const Burst burst = makeBurst(share);
  const std::unordered_set<std::string> raisedBatch(burst.raisedLines.begin(),
                                                    burst.raisedLines.end());
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto forwarder = std::make_unique<vz::ChangeForwarder>(vz::ChangeSettings{
        .port = 9000,
        .mounts = {{.tag = "s", .path = share, .guestPath = "/s"}},
        .skip = {share + "/private"},
    });
    forwarder->queue().sync([&] {
      for (const std::string& line : burst.raisedLines) forwarder->remember(line, raisedBatch);
    });
    state.ResumeTiming();
    forwarder->queue().sync([&] {
      for (const auto& [path, flags] : burst.events) forwarder->note(path, flags);
      lines = forwarder->pending().size();
    });
    state.PauseTiming();
    forwarder.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(kEvents),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The events are noted on the forwarder's own queue: wall time is the cost.
BENCHMARK(BM_NoteBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

// Turning a full batch into its payload.
void BM_TakeFullBatch(benchmark::State& state) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < vz::kChangesMaxLines; ++i) {
    lines.push_back("s\tsrc/module" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".cc");
  }
  for (auto _ : state) {
    vz::ChangeBatch batch;
    for (const std::string& line : lines) batch.enqueue(line);
    benchmark::DoNotOptimize(batch.take());
  }
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(lines.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TakeFullBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
