// The terminal tree's drawing work at every state push: Draw, Strip and
// StepsOf over trees of workstations with 19 sessions each (some nested),
// with 20 session moves queued and one shown session; BM_Push adds the
// writing of every drawn row and sweeps 1,000 to 50,000 sessions. Target:
// well under 2 ms for 2,000 rows, and rows_per_second about the same at
// every size.
//
//   build/bench/bench_terminaltree
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/heap_settings.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/records_json.h"
#include "desktop/internal/bridge/terminaltree/steps.h"
#include "pkg/api/raw_json.h"

namespace {

// The heap as the desktop program sets it up, so that each size measures what
// the program pays.
[[maybe_unused]] const bool kHeapKept = base::KeepFreedMemoryForReuse().has_value();

using qm::terminaltree::Actions;
using qm::terminaltree::Sessions;
using qm::terminaltree::TreeRows;

constexpr int kSessionsEach = 19;
constexpr int kMoves = 20;

struct Fixture {
  TreeRows rows;
  Sessions listed;
  Actions actions;
  qm::TerminalKey shown{"team", "ws7-s3", false};
  qm::terminaltree::Visits visits;
};

// A tree of about `sessions` sessions, built once per size.
Fixture& fixture(int sessions = 2000) {
  static std::map<int, Fixture*> made;
  Fixture*& f = made[sessions];
  if (f != nullptr) return *f;
  f = new Fixture;
  {
    const int workstations = sessions / (kSessionsEach + 1);
    for (int w = 0; w < workstations; ++w) {
      const std::string ws = "ws" + std::to_string(w);
      f->rows.push_back({.ID = "workstation/team/" + ws,
                         .Kind = "workstation",
                         .Level = 0,
                         .Label = ws,
                         .Namespace = "team",
                         .Name = ws,
                         .Add = true,
                         .Menu = {"newSession", "rename"}});
      for (int s = 0; s < kSessionsEach; ++s) {
        const std::string name = ws + "-s" + std::to_string(s);
        // Every fifth session is the child of the one before it.
        const int level = s % 5 == 4 ? 2 : 1;
        qm::api::TerminalTreeRow row{.ID = qm::terminaltree::SessionID("team", name),
                                     .Kind = "session",
                                     .Level = level,
                                     .Label = name,
                                     .Namespace = "team",
                                     .Name = name,
                                     .Menu = {"rename", "close", "moveUp", "moveDown"},
                                     .CloseAsk = "Close " + name + "?"};
        row.Strip = qm::api::TerminalTreeStrip{
            .Namespace = "team", .Session = name, .Panes = {{.Name = "1"}, {.Name = "2"}}};
        f->rows.push_back(std::move(row));
        qm::TerminalSession listed;
        listed.Namespace = "team";
        listed.Name = name;
        listed.Workstation = ws;
        listed.Panes = {{.Name = "1", .ServerID = 1, .CanOpen = true},
                        {.Name = "2", .ServerID = 2, .CanOpen = true}};
        f->listed.push_back(std::move(listed));
      }
    }
    for (int m = 0; m < kMoves; ++m) {
      // Spread over the tree at every size.
      const int w = m * (workstations / kMoves);
      const qm::TerminalKey k{"team", "ws" + std::to_string(w) + "-s1", false};
      (void)f->actions.Edit(f->rows, f->listed, "moveTerminalSession", k, "", "", true);
    }
    f->visits.Note(f->shown, "1");
  }
  return *f;
}

void BM_Draw(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.actions.Draw(f.rows, f.listed, &f.shown));
}
BENCHMARK(BM_Draw)->ArgName("rows")->Arg(1000)->Arg(10000)->Arg(50000)->Unit(
    benchmark::kMicrosecond);

void BM_Strip(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(f.actions.Strip(drawn, f.listed, f.shown));
}
BENCHMARK(BM_Strip)->ArgName("rows")->Arg(1000)->Arg(10000)->Arg(50000)->Unit(
    benchmark::kMicrosecond);

void BM_StepsOf(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
  const std::set<std::string> collapsed = {"workstation/team/ws3"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qm::terminaltree::StepsOf(drawn, f.listed, {}, &f.visits, f.shown, collapsed));
  }
}
BENCHMARK(BM_StepsOf)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The three together and every drawn row written as JSON, as one state
// push does, swept over the size of the tree. The page state keeps the
// rows of one push until the next replaces them. rows_per_second should be
// about the same at every size: a push grows no faster than the tree.
void BM_Push(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const std::set<std::string> collapsed = {"workstation/team/ws3"};
  std::vector<qm::api::RawJSON> kept;
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
    benchmark::DoNotOptimize(f.actions.Strip(drawn, f.listed, f.shown));
    benchmark::DoNotOptimize(
        qm::terminaltree::StepsOf(drawn, f.listed, {}, &f.visits, f.shown, collapsed));
    std::vector<qm::api::RawJSON> written;
    written.reserve(drawn.size());
    for (const qm::terminaltree::Row& r : drawn) written.push_back({base::EncodeJSON(r)});
    kept = std::move(written);
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.rows.size()), benchmark::Counter::kIsRate);
  state.counters["faults_per_push"] =
      static_cast<double>(minorFaults() - faultsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Push)
    ->ArgName("sessions")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
