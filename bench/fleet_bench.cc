// ParseFleet over a fleet read of 1,000 and 10,000 workstations: the cost of
// every relist of the fleet watch, from the answer's text to the rows (JSON
// decode, status words, the eight desktop actions per row).
//
//   build/bench/bench_fleet --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/space.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/result.h"
#include "internal/termtree/subjects.h"
#include "pkg/api/domain.h"

namespace {

// A mixed fleet as the tool prints it (indented two spaces): every phase,
// cloud and device providers, bound and unbound, own and others' rows, with
// the conditions and times the model reads. Deterministic so runs compare.
std::string FleetText(std::size_t n) {
  static const char* const kPhases[] = {"Running",       "Running",      "Stopped",  "Failed",
                                        "Pending",       "Provisioning", "Starting", "Terminating",
                                        "Reconfiguring", "PostInstall"};
  static const char* const kProviders[] = {"gcp", "aws", "azure", "lima", "qemu", "docker"};
  static const char* const kReasons[] = {"Ready", "CredentialPending", "CredentialNotInstalled",
                                         "Configuring"};
  const std::string owner = qm::api::DomainKey("subject");
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < n; ++i) {
    nlohmann::json meta = {{"name", "ws-" + std::to_string(i)},
                           {"namespace", "team"},
                           {"uid", "uid-" + std::to_string(i)},
                           {"origin", i % 3 == 0 ? "" : "acme"},
                           {"generation", i % 4 + 1},
                           {"labels", {{"tier", i % 2 ? "gpu" : "cpu"}, {"team", "core"}}},
                           {"annotations", {{owner, i % 5 == 0 ? "user:bob" : "user:ada"}}}};
    if (i % 97 == 0) meta["deletionTimestamp"] = "2030-01-01T00:00:00Z";
    nlohmann::json spec = {{"stopped", i % 7 == 0}};
    if (i % 2 == 0) spec["node"] = i % 4 == 0 ? "node-a" : "node-b";
    if (i % 6 == 0) spec["ttl"] = "8h";
    nlohmann::json status = {
        {"phase", kPhases[i % std::size(kPhases)]},
        {"provider", kProviders[i % std::size(kProviders)]},
        {"address", "10.0." + std::to_string(i % 250) + ".7"},
        {"observedGeneration", i % 4},
        {"machineType", "e2-standard-4"},
        {"diskGiB", 50},
        {"expiresAt", "2030-01-01T03:00:00Z"},
        {"idleSince", "2029-12-31T23:00:00.5Z"},
        {"config", {{"effectiveHash", "h" + std::to_string(i % 13)}}},
        {"conditions",
         {{{"type", "Available"},
           {"status", i % 3 == 0 ? "False" : "True"},
           {"reason", kReasons[i % std::size(kReasons)]}},
          {{"type", "DevicePlacement"}, {"message", "placed"}},
          {{"type", "Orphaned"}, {"status", i % 50 == 0 ? "True" : "False"}}}}};
    if (i % 4 == 1) status["localAgentKey"] = true;
    items.push_back({{"apiVersion", "workstations.quarrymint.dev/v1"},
                     {"kind", "Workstation"},
                     {"metadata", std::move(meta)},
                     {"spec", std::move(spec)},
                     {"status", std::move(status)}});
  }
  return items.dump(2) + "\n";
}

void BM_ParseFleet(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  qm::Result r;
  r.Output = FleetText(n);
  r.ViaAPI = true;
  const qm::termtree::Subjects subjects(qm::termtree::Subjects::Map{{"acme", "ada"}});
  for (auto _ : state) {
    std::vector<qm::Workstation> rows = qm::ParseFleet(r, "node-a", subjects);
    if (rows.size() != n) state.SkipWithError("wrong number of rows");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.Output.size()));
}
BENCHMARK(BM_ParseFleet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The list's decode alone, without the rows: what the objects cost apart
// from the folds.
void BM_DecodeFleetList(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string text = FleetText(n);
  for (auto _ : state) {
    auto objects = qm::decodeListObjects(text);
    if (!objects || objects->size() != n) state.SkipWithError("wrong number of objects");
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeFleetList)->Arg(1000)->Unit(benchmark::kMillisecond);

// Trimming a whole list answer before it is decoded: only its ends are
// looked at, so the cost must not grow with the answer.
void BM_TrimSpaceListAnswer(benchmark::State& state) {
  const std::string text = "\n  " + FleetText(static_cast<std::size_t>(state.range(0))) + "  \n";
  for (auto _ : state) benchmark::DoNotOptimize(base::TrimSpace(text));
}
BENCHMARK(BM_TrimSpaceListAnswer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
