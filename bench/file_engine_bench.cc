// The file transfer engine's own costs:
//   BM_Records          Records over 10,000 transfers (target: under 5 ms).
//   BM_StartAndForget   10,000 uploads added and cancelled again.
//   BM_FolderWalk       a chosen folder of 10,000 files walked into
//                       transfers (target: under 1 s).
//   BM_SparseUpload     1 GiB sparse file uploaded through the engine to a
//                       fake daemon that drops the bytes; rss_growth_MiB
//                       (peak resident memory during it, less that before)
//                       under 16.
// Starts are refused in the first three, so no request is made and only
// the engine's bookkeeping is measured. On a shared 8-core machine:
// Records 0.09 ms, StartAndForget 59 ms, FolderWalk 123 ms (93 ms CPU),
// SparseUpload 0.9 MiB growth at 120 MiB/s. Before adds stopped asking
// again for every waiting transfer while starts were refused, the walk
// took 20 s (17 s CPU) and StartAndForget 39 s.
//
//   build/bench/bench_file_engine --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/task_group.h"
#include "desktop/internal/files/engine.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
constexpr double kMiB = 1024.0 * 1024.0;
const qm::files::Target w1{"ns1", "w1"};

std::uint64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// An engine whose starts are all refused: transfers stay waiting.
std::unique_ptr<qm::files::Engine> idleEngine(base::TaskGroup& tasks) {
  return std::make_unique<qm::files::Engine>(qm::files::Config{
      .Socket = [] { return std::string("/nonexistent"); },
      .Spawn = [&tasks](std::function<void()> fn) { return tasks.Go(std::move(fn)); },
      .StartTransfer = [](std::function<void()>) { return false; },
  });
}

std::vector<std::string> manyFiles(const qmtest::TempDir& dir, const std::string& sub, int n) {
  std::filesystem::create_directories(dir.Join(sub));
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(dir.Join(sub + "/f" + std::to_string(i)));
    std::ofstream(out.back()) << "x";
  }
  return out;
}

void BM_Records(benchmark::State& state) {
  qmtest::TempDir dir;
  base::TaskGroup tasks;
  auto engine = idleEngine(tasks);
  (void)engine->Upload(w1, "/home/u", manyFiles(dir, "many", 10000));
  for (auto _ : state) benchmark::DoNotOptimize(engine->Records());
  engine->Close();
}
BENCHMARK(BM_Records)->Unit(benchmark::kMillisecond);

void BM_StartAndForget(benchmark::State& state) {
  qmtest::TempDir dir;
  const auto files = manyFiles(dir, "many", 10000);
  for (auto _ : state) {
    base::TaskGroup tasks;
    auto engine = idleEngine(tasks);
    (void)engine->Upload(w1, "/home/u", files);
    for (int i = 1; i <= 10001; ++i) engine->Act("cancel", "host-" + std::to_string(i));
    engine->Close();
    tasks.Close();
    tasks.Wait();
  }
}
BENCHMARK(BM_StartAndForget)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderWalk(benchmark::State& state) {
  qmtest::TempDir dir;
  (void)manyFiles(dir, "tree/a", 5000);
  (void)manyFiles(dir, "tree/b", 5000);
  for (auto _ : state) {
    base::TaskGroup tasks;
    auto engine = idleEngine(tasks);
    (void)engine->Upload(w1, "/home/u", {dir.Join("tree")});
    state.counters["rows_plus_more"] =
        static_cast<double>(engine->Records().first.size() + engine->Records().second);
    engine->Close();
  }
}
BENCHMARK(BM_FolderWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SparseUpload(benchmark::State& state) {
  constexpr std::int64_t size = std::int64_t{1} << 30;
  qmtest::TempDir dir;
  const std::string path = dir.Join("sparse.bin");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) state.SkipWithError("no sparse file");
    ::close(fd);
  }
  auto daemon = qmtest::FakeDaemon::Start().value();
  const std::string mount = "/local/v1/files/ns1/w1";
  daemon->Serve(qmtest::Route::Exact("POST", mount + "/uploads/"),
                qmtest::Response{.status = 201, .headers = {{"Location", mount + "/uploads/big"}}});
  daemon->Serve(qmtest::Route::Exact("HEAD", mount + "/uploads/big"),
                qmtest::Response{.status = 200, .headers = {{"Upload-Offset", "0"}}});
  std::vector<qmtest::Response> chunks;
  for (std::int64_t at = qm::files::chunkBytes; at <= size; at += qm::files::chunkBytes) {
    chunks.push_back(qmtest::Response{.status = 204, .headers = {{"Upload-Offset", std::to_string(at)}}}
                         .DiscardBody());
  }
  daemon->ServeInTurn(qmtest::Route::Exact("PATCH", mount + "/uploads/big"), chunks);
  daemon->Serve(qmtest::Route::Exact("GET", mount + "/uploads/big/commit"),
                qmtest::Response::Json(200, R"({"state":"committed"})"));
  double growth = 0;
  for (auto _ : state) {
    base::TaskGroup tasks;
    qm::files::Engine engine(qm::files::Config{
        .Socket = [&] { return daemon->SocketPath(); },
        .Spawn = [&tasks](std::function<void()> fn) { return tasks.Go(std::move(fn)); },
    });
    const std::uint64_t start = residentBytes();
    std::atomic<std::uint64_t> peak{start};
    std::atomic<bool> stop{false};
    std::thread watch([&] {
      while (!stop) {
        peak = std::max<std::uint64_t>(peak, residentBytes());
        std::this_thread::sleep_for(5ms);
      }
    });
    (void)engine.Upload(w1, "/home/u", {path});
    while (engine.Records().first.at(0).state != "complete" &&
           engine.Records().first.at(0).state != "failed") {
      std::this_thread::sleep_for(10ms);
    }
    stop = true;
    watch.join();
    growth = std::max(growth, static_cast<double>(peak - std::min(start, peak.load())) / kMiB);
    engine.Close();
    tasks.Close();
    tasks.Wait();
  }
  state.counters["rss_growth_MiB"] = growth;
  state.counters["MiBps"] = benchmark::Counter(static_cast<double>(size) / kMiB,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SparseUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
