// The fleet loop's pass with nothing to do, over fleets of 1,000 to 50,000
// workstations: the rows are folded again (their time words may move) and
// compared, the reference set is rebuilt, and nothing is pushed unless a
// row changed. The pass runs every second under the App lock, so it has to
// stay far below a millisecond: with no row input changed only the clock
// words are folded again. Target: under 0.3 ms at 1,000 rows, and a cost
// per row (us_per_row) that stays flat as the fleet grows.
//
//   build/bench/bench_bridge_fleet_loop --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "testing/fake_clock.h"
#include "testing/temp_home.h"

namespace {

std::vector<qm::Workstation> fleet(std::size_t size) {
  std::vector<qm::Workstation> out;
  for (std::size_t i = 0; i < size; ++i) {
    qm::Workstation w;
    w.Namespace = i % 2 ? "team" : "lab";
    w.Name = "ws-" + std::to_string(i);
    w.Origin = i % 3 ? "acme" : "";
    w.Provider = "gcp";
    w.Size = "large";
    w.Message = "ready";
    w.label = "Running";
    w.tint = "ok";
    w.publishedPhase = "Running";
    w.Phase = "Running";
    w.canShell = true;
    w.canStop = true;
    w.idleSince = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        qmtest::FakeClock::DefaultStart() - std::chrono::hours(2));
    out.push_back(std::move(w));
  }
  return out;
}

void BM_IdleFleetTick(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  qmtest::TempHome home;
  qmtest::FakeClock clock;
  std::atomic<std::size_t> evals = 0;
  qm::bridge::Host host;
  host.Eval = [&](std::string) { ++evals; };
  host.Show = [] {};
  host.Hide = [] {};
  host.Quit = [] {};
  host.Now = clock.NowFunc();
  std::unique_ptr<qm::bridge::App> app = qm::bridge::New(std::move(host));
  qm::bridge::FleetTestPeer::Activate(*app);
  qm::bridge::FleetTestPeer::Locked(*app, [&](qm::bridge::App& a) {
    qm::Result r;
    r.ViaAPI = true;
    a.applyFleetLocked(fleet(size), r);
    // Every list was just read and its watch is open: nothing is due.
    for (qm::fleetwatch::Resource& res : qm::bridge::FleetTestPeer::Live(a).resources) {
      res.ListedAt = clock.Now();
      res.Opened = true;
    }
  });
  app->fleetTick();
  const std::size_t before = evals;
  for (auto _ : state) app->fleetTick();
  state.counters["pushes"] = static_cast<double>(evals - before);
  state.counters["us_per_row"] = benchmark::Counter(
      static_cast<double>(size) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  app->Close();
}
BENCHMARK(BM_IdleFleetTick)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
