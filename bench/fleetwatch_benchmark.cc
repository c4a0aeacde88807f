// Watch frames folded into the live rows of a 1,000-workstation fleet: the
// work the App does under its lock for every frame of the workstation
// watch, with and without decoding the frame's JSON text first; and the
// list answer of that fleet installed as the live rows, also under the
// lock, with its objects handed on by the read (as they are) and, for
// comparison, decoded from its text there.
//
//   build/bench/bench_fleetwatch --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/bridge/fleetwatch/resource.h"
#include "pkg/api/domain.h"
#include "pkg/api/object.h"
#include "pkg/api/watch_event.h"

namespace {

constexpr std::size_t kFleet = 1000;

qm::api::Object workstation(std::size_t i, std::int64_t rv) {
  qm::api::Object o;
  o.APIVersion = qm::api::WorkstationsGroupVersion();
  o.Kind = "Workstation";
  o.Metadata.Namespace = "team";
  o.Metadata.Name = "ws-" + std::to_string(i);
  o.Metadata.UID = "uid-" + std::to_string(i);
  o.Metadata.Origin = i % 3 == 0 ? "" : "acme";
  o.Metadata.ResourceVersion = std::to_string(rv);
  o.Metadata.Labels = {{"team", "core"}, {"tier", i % 2 ? "gpu" : "cpu"}};
  o.Spec = {{"provider", "gcp"}, {"size", "large"}, {"running", true}};
  o.Status = {{"phase", i % 7 == 0 ? "Starting" : "Running"},
              {"address", "10.0.0." + std::to_string(i % 250)},
              {"conditions", {{{"type", "Available"}, {"status", "True"}}}}};
  return o;
}

// A resource with the fleet listed.
void listFleet(qm::fleetwatch::Resource& res) {
  std::vector<qm::api::Object> fleet;
  for (std::size_t i = 0; i < kFleet; ++i) fleet.push_back(workstation(i, 1));
  qm::Result r;
  r.Output = base::EncodeJSON(fleet);
  const std::uint64_t t = res.Begin();
  res.Finish(qm::fleetwatch::Workstations, t, r, {});
}

// Status changes spread over the fleet, each with a new resourceVersion, so
// that every frame changes a row.
std::vector<qm::api::WatchEvent> frames(std::size_t n) {
  std::vector<qm::api::WatchEvent> out;
  for (std::size_t k = 0; k < n; ++k) {
    qm::api::WatchEvent e;
    e.Type = "MODIFIED";
    e.Revision = static_cast<std::int64_t>(k + 2);
    e.Object = workstation((k * 7919) % kFleet, static_cast<std::int64_t>(k + 2));
    out.push_back(std::move(e));
  }
  return out;
}

void BM_AcceptFrames(benchmark::State& state) {
  qm::fleetwatch::Resource res;
  listFleet(res);
  const std::vector<qm::api::WatchEvent> fs = frames(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(res.Accept(qm::fleetwatch::Workstations, fs[i++ % fs.size()]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AcceptFrames);

// The same with the frame's data text decoded first, as Consume does.
void BM_DecodeAndAcceptFrames(benchmark::State& state) {
  qm::fleetwatch::Resource res;
  listFleet(res);
  std::vector<std::string> texts;
  for (const qm::api::WatchEvent& e : frames(4096)) texts.push_back(base::EncodeJSON(e));
  std::size_t i = 0;
  for (auto _ : state) {
    auto frame = base::DecodeJSON<qm::api::WatchEvent>(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(res.Accept(qm::fleetwatch::Workstations, *frame));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeAndAcceptFrames);

// Frames that arrive while a relist is in flight are also kept for replay.
void BM_AcceptFramesDuringALoad(benchmark::State& state) {
  qm::fleetwatch::Resource res;
  listFleet(res);
  const std::vector<qm::api::WatchEvent> fs = frames(4096);
  std::size_t i = 0;
  res.Begin();
  for (auto _ : state) {
    if (i % fs.size() == 0) {
      state.PauseTiming();
      res.Begin();  // a new load keeps the kept frames bounded
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(res.Accept(qm::fleetwatch::Workstations, fs[i++ % fs.size()]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AcceptFramesDuringALoad);

// The list answer applied under the App lock: the read decoded it already
// and hands its objects on.
void BM_FinishListHandedOn(benchmark::State& state) {
  qm::fleetwatch::Resource res;
  std::vector<qm::api::Object> fleet;
  for (std::size_t i = 0; i < kFleet; ++i) fleet.push_back(workstation(i, 1));
  qm::Result r;
  r.Output = base::EncodeJSON(fleet);
  r.Objects = std::make_shared<const std::vector<qm::api::Object>>(std::move(fleet));
  for (auto _ : state) {
    const std::uint64_t t = res.Begin();
    benchmark::DoNotOptimize(res.Finish(qm::fleetwatch::Workstations, t, r, {}));
  }
  state.counters["rows"] = static_cast<double>(kFleet);
}
BENCHMARK(BM_FinishListHandedOn)->Unit(benchmark::kMillisecond);

// The same answer without its objects: decoded from its text under the lock.
void BM_FinishListDecodedThere(benchmark::State& state) {
  qm::fleetwatch::Resource res;
  std::vector<qm::api::Object> fleet;
  for (std::size_t i = 0; i < kFleet; ++i) fleet.push_back(workstation(i, 1));
  qm::Result r;
  r.Output = base::EncodeJSON(fleet);
  for (auto _ : state) {
    const std::uint64_t t = res.Begin();
    benchmark::DoNotOptimize(res.Finish(qm::fleetwatch::Workstations, t, r, {}));
  }
  state.counters["rows"] = static_cast<double>(kFleet);
}
BENCHMARK(BM_FinishListDecodedThere)->Unit(benchmark::kMillisecond);

}  // namespace
