// The workstation rules over a fleet of 10,000 workstation objects: what the
// fleet model computes for every row on every fleet read, and the parts of
// it that cost the most (the status words and the desktop's actions).
//
//   build/bench/bench_wsstatus --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/read.h"
#include "internal/termtree/subjects.h"
#include "internal/wsstatus/wsstatus.h"
#include "pkg/api/domain.h"
#include "pkg/api/object.h"

namespace {

namespace ws = qm::wsstatus;

// Rows in the fleet. The row index runs from 0 to 9999, and one pass of each benchmark below
// visits them all.
constexpr std::size_t kFleetSize = 10000;

// A mixed fleet: every phase, cloud and device providers, bound and unbound,
// the user's own and others', with and without the conditions the rules
// read. Deterministic so runs compare.
std::vector<qm::api::Object> Fleet() {
  // Twelve entries picked by i % 12. Running is listed three times so a quarter of the rows get
  // it, and the last entry leaves the phase empty, as on row 11.
  static const char* const kPhases[] = {"Running",  "Running",     "Running",       "Stopped",
                                        "Failed",   "Pending",     "Provisioning",  "Stopping",
                                        "Starting", "Terminating", "Reconfiguring", ""};
  // Seven entries, the same period as the stopped flag below, so spec.stopped is true on exactly
  // the gcp rows (0, 7, 14). A longer or shorter list would spread it over other providers.
  static const char* const kProviders[] = {"gcp", "aws", "lima", "qemu", "vz", "wsl2", "docker"};
  // The empty first entry makes rows 0, 5, 10 and so on report Available as True; the others
  // report False with a reason.
  static const char* const kReasons[] = {"", "Configuring", "ToolsInstalling", "CredentialPending",
                                         "DiskPressure"};
  const std::string owner = qm::api::DomainKey("subject");
  std::vector<qm::api::Object> fleet;
  fleet.reserve(kFleetSize);
  for (std::size_t i = 0; i < kFleetSize; ++i) {
    qm::api::Object obj;
    obj.Metadata.Name = "ws-" + std::to_string(i);
    obj.Metadata.Origin = i % 3 == 0 ? "" : "acme";
    // Runs from 1 to 4 while observedGeneration below runs from 1 to 3, so they agree on some rows
    // and differ on others: row 1 has 2 and 2, row 3 has 4 and 1.
    obj.Metadata.Generation = static_cast<std::int64_t>(i % 4) + 1;
    // Sets a deletion time on 104 rows (0, 97, up to 9991). It is a fixed value and not the clock,
    // which keeps runs alike.
    if (i % 97 == 0) obj.Metadata.DeletionTimestamp = base::NanoTime{};
    obj.Metadata.Annotations[owner] = i % 5 == 0 ? "user:bob" : "user:alice";

    const char* provider = kProviders[i % std::size(kProviders)];
    nlohmann::json spec = {{"provider", provider}, {"stopped", i % 7 == 0}};
    // Half the rows name no node; the rest split evenly between node-a, which is the viewer's node
    // in the benchmarks, and node-b.
    if (i % 2 == 0) spec["node"] = i % 4 == 0 ? "node-a" : "node-b";
    if (i % 6 == 0) spec["ttl"] = "8h";
    if (i % 9 == 0) spec["lifecycle"] = {{"maxRunTime", "2h"}};
    // A list of plain strings becomes a JSON array, while the name and value pairs above become
    // objects.
    if (i % 11 == 0) spec["requirements"] = {"gpu", "provider:lima"};
    obj.Spec = std::move(spec);

    nlohmann::json conditions = nlohmann::json::array();
    const char* reason = kReasons[i % std::size(kReasons)];
    conditions.push_back({{"type", "Available"},
                          {"status", reason[0] == '\0' ? "True" : "False"},
                          {"reason", reason},
                          {"message", "waiting for the agent"}});
    if (i % 13 == 0) conditions.push_back({{"type", "Orphaned"}, {"status", "True"}});
    // Conditions can add up: row 221 (13 x 17) carries Available, Orphaned and
    // HostAccessLimitedByOrg, in that order.
    if (i % 17 == 0) {
      conditions.push_back({{"type", "HostAccessLimitedByOrg"},
                            {"status", "True"},
                            {"message", "limited (mounts: readOnly) (interop: deny)"}});
    }
    // cpus runs from 1 to 8 and memoryGiB takes 2.5, 5, 7.5 and 10, so both whole and fractional
    // sizes occur.
    nlohmann::json status = {
        {"phase", kPhases[i % std::size(kPhases)]},
        {"observedGeneration", static_cast<std::int64_t>(i % 3) + 1},
        {"conditions", std::move(conditions)},
        {"resources", {{"cpus", (i % 8) + 1}, {"memoryGiB", 2.5 * (i % 4 + 1)}, {"diskGiB", 50}}},
    };
    if (i % 3 == 0) status["machineType"] = "e2-standard-4";
    // Falls on the same rows as spec.ttl, so a lifetime and its deadline appear together.
    if (i % 6 == 0) status["expiresAt"] = "2030-01-01T00:00:00Z";
    obj.Status = std::move(status);
    fleet.push_back(std::move(obj));
  }
  return fleet;
}

// Built on the first call and then shared by the benchmarks. They call it before their timing
// loop, so building the fleet is not measured; rows must stay unchanged, hence the const
// reference.
const std::vector<qm::api::Object>& SharedFleet() {
  static const std::vector<qm::api::Object> fleet = Fleet();
  return fleet;
}

const qm::termtree::Subjects& SharedSubjects() {
  static const qm::termtree::Subjects subjects(qm::termtree::Subjects::Map{{"acme", "alice"}});
  return subjects;
}

// Eight actions, so asking about them all costs 80,000 checks per pass over the fleet.
constexpr ws::WorkstationAction kDesktopActions[] = {
    ws::WorkstationActionStart,     ws::WorkstationActionStop,   ws::WorkstationActionRestart,
    ws::WorkstationActionDuplicate, ws::WorkstationActionDelete, ws::WorkstationActionShell,
    ws::WorkstationActionEditor,    ws::WorkstationActionFiles,
};

// Everything the fleet model asks per row.
void BM_FleetRows(benchmark::State& state) {
  const auto& fleet = SharedFleet();
  const auto& subjects = SharedSubjects();
  for (auto _ : state) {
    for (const qm::api::Object& obj : fleet) {
      // DoNotOptimize keeps the compiler from dropping a call whose result is not used.
      benchmark::DoNotOptimize(ws::WorkstationCardStatus(&obj));
      benchmark::DoNotOptimize(ws::WithOrphanMark(&obj, "Ready"));
      benchmark::DoNotOptimize(ws::WorkstationSizeWords(&obj));
      benchmark::DoNotOptimize(ws::WorkstationControlPhase(&obj));
      benchmark::DoNotOptimize(ws::WorkstationDeadlineVerb(&obj));
      benchmark::DoNotOptimize(ws::ReachesDeviceAnyway(&obj));
      benchmark::DoNotOptimize(ws::HostAccessOrgLimit(&obj));
      benchmark::DoNotOptimize(ws::AvailableCondition(&obj));
      benchmark::DoNotOptimize(ws::DevicePlacementMessage(&obj));
      // A constant age, so this measures the wording alone and reads no clock.
      benchmark::DoNotOptimize(ws::WorkstationAgeLabel(std::chrono::hours(5)));
      const std::string provider = base::GetString(obj.Spec, "provider");
      benchmark::DoNotOptimize(ws::WorkstationProviderLabel(provider));
      benchmark::DoNotOptimize(ws::WorkstationProviderPlace(provider));
      // Built inside the row loop because the subject depends on the row's origin, so that lookup
      // is part of the measured cost.
      const ws::WorkstationViewer viewer{.NodeUID = "node-a",
                                         .Subject = subjects.SubjectFor(obj.Metadata.Origin)};
      for (ws::WorkstationAction action : kDesktopActions) {
        benchmark::DoNotOptimize(ws::WorkstationActionAvailable(
            &obj, ws::WorkstationActionSurfaceDesktop, action, viewer));
      }
    }
  }
  // Counts rows, not calls: items per second is how many rows get the full set of questions
  // answered.
  state.SetItemsProcessed(state.iterations() * fleet.size());
}
BENCHMARK(BM_FleetRows)->Unit(benchmark::kMillisecond);

// The status words alone, over the same rows, to show their share of BM_FleetRows.
void BM_CardStatus(benchmark::State& state) {
  const auto& fleet = SharedFleet();
  for (auto _ : state) {
    for (const qm::api::Object& obj : fleet) {
      benchmark::DoNotOptimize(ws::WorkstationCardStatus(&obj));
    }
  }
  state.SetItemsProcessed(state.iterations() * fleet.size());
}
BENCHMARK(BM_CardStatus)->Unit(benchmark::kMillisecond);

void BM_DesktopActions(benchmark::State& state) {
  const auto& fleet = SharedFleet();
  // One fixed viewer outside the loop, so unlike BM_FleetRows no subject lookup is timed.
  const ws::WorkstationViewer viewer{.NodeUID = "node-a", .Subject = "alice"};
  for (auto _ : state) {
    for (const qm::api::Object& obj : fleet) {
      for (ws::WorkstationAction action : kDesktopActions) {
        benchmark::DoNotOptimize(ws::WorkstationActionAvailable(
            &obj, ws::WorkstationActionSurfaceDesktop, action, viewer));
      }
    }
  }
  // Still counts rows; each item stands for eight action checks.
  state.SetItemsProcessed(state.iterations() * fleet.size());
}
BENCHMARK(BM_DesktopActions)->Unit(benchmark::kMillisecond);

}  // namespace
