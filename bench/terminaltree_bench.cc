// The terminal tree's drawing work at every state push, under the App lock:
// Draw, Strip and StepsOf over 2,000 rows (100 workstations of 19 sessions,
// some nested) with 20 session moves queued and one shown session. Target:
// well under 2 ms for the three together.
//
//   build/bench/bench_terminaltree
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/steps.h"

namespace {

using qm::terminaltree::Actions;
using qm::terminaltree::Sessions;
using qm::terminaltree::TreeRows;

constexpr int kWorkstations = 100;
constexpr int kSessionsEach = 19;
constexpr int kMoves = 20;

struct Fixture {
  TreeRows rows;
  Sessions listed;
  Actions actions;
  qm::TerminalKey shown{"team", "ws7-s3", false};
  qm::terminaltree::Visits visits;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    for (int w = 0; w < kWorkstations; ++w) {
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
      const qm::TerminalKey k{"team", "ws" + std::to_string(m * 5) + "-s1", false};
      (void)f->actions.Edit(f->rows, f->listed, "moveTerminalSession", k, "", "", true);
    }
    f->visits.Note(f->shown, "1");
    return f;
  }();
  return *f;
}

void BM_Draw(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.actions.Draw(f.rows, f.listed, &f.shown));
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMicrosecond);

void BM_Strip(benchmark::State& state) {
  Fixture& f = fixture();
  const auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(f.actions.Strip(drawn, f.listed, f.shown));
}
BENCHMARK(BM_Strip)->Unit(benchmark::kMicrosecond);

void BM_StepsOf(benchmark::State& state) {
  Fixture& f = fixture();
  const auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
  const std::set<std::string> collapsed = {"workstation/team/ws3"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qm::terminaltree::StepsOf(drawn, f.listed, {}, &f.visits, f.shown, collapsed));
  }
}
BENCHMARK(BM_StepsOf)->Unit(benchmark::kMicrosecond);

// The three together, as one state push runs them. The page state keeps
// the rows of one push until the next replaces them.
void BM_Push(benchmark::State& state) {
  Fixture& f = fixture();
  const std::set<std::string> collapsed = {"workstation/team/ws3"};
  std::vector<qm::terminaltree::Row> kept;
  for (auto _ : state) {
    auto drawn = f.actions.Draw(f.rows, f.listed, nullptr);
    benchmark::DoNotOptimize(f.actions.Strip(drawn, f.listed, f.shown));
    benchmark::DoNotOptimize(
        qm::terminaltree::StepsOf(drawn, f.listed, {}, &f.visits, f.shown, collapsed));
    kept = std::move(drawn);
  }
}
BENCHMARK(BM_Push)->Unit(benchmark::kMicrosecond);

}  // namespace
