// One pass of the route-flag loop with 10 signed-in control planes, each
// document holding every route flag with 50 scheduled changes still ahead:
// the active set compared, the clock checked, every document evaluated, the
// decisions merged and the next change found. Each iteration wakes the loop
// and waits for the change timer it arms at the end of the pass. Target:
// well under 1 ms a pass, and no publication when nothing changed (the
// "publications" counter stays 0).
//
//   build/bench/bench_routeflags_loop --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/routeflags/decide.h"
#include "desktop/internal/bridge/routeflags/documents.h"
#include "desktop/internal/bridge/routeflags/loop.h"
#include "internal/cli/localapi/objects.h"
#include "internal/featureflag/parse_time.h"
#include "testing/fake_clock.h"

namespace {

using namespace std::chrono_literals;

constexpr int kControlPlanes = 10;
constexpr int kChanges = 50;

// Every route flag, each with kChanges changes from an hour ahead on; the
// rules hold client conditions, so that each one is judged.
std::string document(base::NanoTime now) {
  std::string flags;
  for (std::string_view key : qm::routeflags::RouteFlagKeys()) {
    std::string changes;
    for (int i = 0; i < kChanges; ++i) {
      if (!changes.empty()) changes += ",";
      changes += R"({"at": ")" + qm::featureflag::FormatTime(now + 1h + i * 1min) +
                 R"(", "default": )" + (i % 2 ? "true" : "false") +
                 R"(, "rules": [{"when": {"clients": ["desktop"], "minVersion": "1.0.0"},
                                 "value": true}]})";
    }
    if (!flags.empty()) flags += ",";
    flags +=
        "\"" + std::string(key) +
        R"(": {"now": {"default": false, "rules": [{"when": {"os": ["linux"]}, "value": true}]},
                    "changes": [)" +
        changes + "]}";
  }
  return R"({"schema": 1, "refreshSeconds": 30, "flags": {)" + flags + "}}";
}

void BM_LoopPass(benchmark::State& state) {
  qmtest::FakeClock clock;
  const base::NanoTime now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now());
  const std::string doc = document(now);
  std::vector<std::string> origins;
  for (int i = 0; i < kControlPlanes; ++i) origins.push_back("hub-" + std::to_string(i));

  std::mutex mu;
  std::condition_variable cv;
  std::size_t armed = 0;
  std::size_t published = 0;
  auto after = clock.AfterFunc();
  auto wake = std::make_shared<qm::routeflags::WakeSignal>();
  auto [start, started] = base::WithCancel(base::Context::Background());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::TaskGroup tasks;

  qm::routeflags::Config config;
  config.Context = ctx;
  config.Start = start;
  config.Wake = wake;
  config.Identity = [](const std::string& name) { return "https://" + name + "/ada"; };
  config.Spawn = [&tasks](std::function<void()> fn) { return tasks.Go(std::move(fn)); };
  config.Origins = [&origins] { return origins; };
  config.Exchange = [&](const base::Context&, const qm::localapi::Request&, std::string_view) {
    qm::apiread::Answer a;
    a.Status = 200;
    a.Body = doc;
    a.Header.Add(std::string(qm::routeflags::kTimeHeader), qm::featureflag::FormatTime(now));
    return base::Expected<qm::apiread::Answer>(std::move(a));
  };
  config.Clock = {
      .Now =
          [&clock] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now()); },
      .Monotonic = clock.MonotonicFunc(),
      .After =
          [&](std::chrono::nanoseconds d, std::function<void()> fire) {
            auto stop = after(d, std::move(fire));
            {
              std::lock_guard lock(mu);
              ++armed;
            }
            cv.notify_all();
            return stop;
          }};
  config.Facts = {
      .Client = "desktop", .Version = "1.4.0", .OS = "linux", .InOrg = "", .InNamespace = ""};
  config.Publish = [&](const qm::routeflags::Routes&) {
    std::lock_guard lock(mu);
    ++published;
  };
  tasks.Go([config] { qm::routeflags::Loop(config); });
  started();

  // Settled: the first read applied, its routes published, and the pass
  // after it waiting with the refresh and change timers armed.
  const auto settled = [&] {
    std::lock_guard lock(mu);
    return published == 1 && clock.PendingTimers() == 2;
  };
  for (int i = 0; i < 5000 && !settled(); ++i) std::this_thread::sleep_for(1ms);
  if (!settled()) state.SkipWithError("the loop did not settle on its first read");
  const std::size_t publishedBefore = 1;

  for (auto _ : state) {
    std::unique_lock lock(mu);
    const std::size_t before = armed;
    lock.unlock();
    wake->Notify();
    lock.lock();
    // The pass ends by arming the change timer again.
    cv.wait(lock, [&] { return armed > before; });
  }
  {
    std::lock_guard lock(mu);
    state.counters["publications"] = static_cast<double>(published - publishedBefore);
  }
  cancel();
  tasks.Wait();
}
BENCHMARK(BM_LoopPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The work of the same pass without the loop around it: every document
// evaluated, the decisions merged and the next change found. Against
// BM_LoopPass it tells the pass's own cost from waking a thread.
void BM_PassWork(benchmark::State& state) {
  qmtest::FakeClock clock;
  const base::NanoTime now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now());
  qm::apiread::Answer answer;
  answer.Status = 200;
  answer.Body = document(now);
  answer.Header.Add(std::string(qm::routeflags::kTimeHeader), qm::featureflag::FormatTime(now));
  auto [doc, ok] = qm::routeflags::readDocument(answer, now, now);
  if (!ok) state.SkipWithError("the document does not read");
  const std::vector<qm::routeflags::Document> docs(kControlPlanes, doc);
  const qm::featureflag::Facts facts{
      .Client = "desktop", .Version = "1.4.0", .OS = "linux", .InOrg = "", .InNamespace = ""};
  for (auto _ : state) {
    std::unordered_map<std::string, qm::routeflags::Routes> decisions;
    for (int i = 0; i < kControlPlanes; ++i) {
      decisions["hub-" + std::to_string(i)] =
          qm::routeflags::evaluate(std::span(&docs[i], 1), facts, now);
    }
    benchmark::DoNotOptimize(qm::routeflags::mergeDecisions(decisions, {}));
    benchmark::DoNotOptimize(qm::routeflags::NextChange(docs, now));
  }
}
BENCHMARK(BM_PassWork)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
