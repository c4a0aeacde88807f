// The page state's push with a large fleet: 500 to 10,000 workstation rows
// and 300 full agent session rows, written whole at every change. The sized
// cases report us_per_row, the cost per workstation row, which stays flat
// when the push grows no faster than the fleet.
//
//   BM_Push      one push of a changed state: the copy under the App lock,
//                the badge check, the writing, the comparison with the
//                page's document and the evaluation of the script (a
//                recorder that keeps only the size); the time a change takes
//                to reach the page. Target: under 5 ms at 2,000 rows.
//   BM_PushRowChanged  the same with one workstation row changed instead
//                of a word outside the rows.
//   BM_PushUnchanged  a push with nothing changed: never evaluated (the
//                page's redraw is what it saves); it should cost a small
//                part of a changed one.
//   BM_LockHold  what push does under the App lock: the copy of the state
//                with its derived keys and the comparison of the rows with
//                those last written; every page call and reader waits on
//                it. The writing and the evaluation happen after.
//   BM_Snapshot  the copy under the lock and the writing after it, as the
//                page call "getState" does.
//   BM_PushTree, BM_TreeLockHold  the same push and lock hold with the
//                Terminals route on: 1,000 to 10,000 tree rows (workstations
//                with 19 sessions each), their sessions listed, 10 moves
//                queued and a session shown, so that the drawn rows, the
//                strip and the steps are derived under the lock; the rows
//                are written into the document after it. Target: push under
//                5 ms at 2,000 rows; held_ms grows no faster than the rows.
//
//   build/bench/bench_bridge_push --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/bridge/terminal_tree_test_util.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace {

using qm::bridge::App;
using qm::bridge::AppTestPeer;
using qm::bridge::Host;
using qm::bridge::State;
using qm::bridge::Workstation;

Workstation row(int i) {
  Workstation w;
  w.Namespace = "team";
  w.Name = "ws-" + std::to_string(i);
  w.ProviderLabel = i % 2 ? "Docker" : "Google Cloud";
  w.Address = "10.0.0." + std::to_string(i % 250);
  w.Message = i % 7 ? "" : "Waiting for the machine to report in";
  w.Where = i % 2 ? "This device" : "Cloud";
  w.Facts = std::vector<std::string>{"4 CPUs", "16 GiB", "100 GiB"};
  w.Size = "medium";
  w.Disk = "100 GiB";
  w.Deadline = "Stops in 3h";
  w.DeleteConfirm = {"Delete " + w.Name + "?",
                     "This deletes the workstation and its machine. You can't undo this.",
                     "Delete workstation", w.Name};
  w.StatusLabel = "Running";
  w.StatusClass = "running";
  w.BuildStep = 5;
  w.AgentKey = "connected";
  w.CanStop = w.CanRestart = w.CanDelete = w.CanShell = w.CanEditor = true;
  w.StartAction = {"start", "Start"};
  w.StopAction = {"stop", "Stop"};
  w.RestartAction = {"restart", "Restart"};
  w.DeleteAction = {"delete", "Delete"};
  w.DuplicateAction = {"duplicate", "Duplicate"};
  w.ShellAction = {"shell", "Open a shell"};
  w.EditorAction = {"editor", "Open in VS Code"};
  return w;
}

// A full row, as the projection and the decorations leave it.
qm::AgentSession sessionRow(int i) {
  qm::AgentSession r;
  r.Origin = i % 4 ? "" : "acme";
  r.Namespace = "team";
  r.Name = "session-" + std::to_string(i);
  r.UID = "uid-" + std::to_string(i);
  r.Phase = "Running";
  r.Agent = "coder";
  r.Owner = "user:ada";
  r.Workstation = "ws-" + std::to_string(i % 500);
  r.WorkstationUID = "wuid-" + std::to_string(i % 500);
  r.PendingID = i % 3;
  r.PendingKind = i % 3 ? "input" : "";
  r.LastActivity = "2026-01-02T03:04:05Z";
  r.StartedAt = "2026-01-02T02:00:00Z";
  r.Model = "model-large";
  r.Usage = qm::SessionUsage{.Input = 120000, .Output = 3400, .CacheRead = 90000};
  r.Cost = qm::SessionCost{.USD = 1.25};
  r.SpendTotal = "213.4k tokens";
  r.SpendTokens = "tokens: 213.4k in 120.0k out 3.4k cache-r 90.0k";
  r.SpendCost = "cost: $1.25 (estimated)";
  r.NetworkText = "network: not reported";
  r.PromptExcerpt =
      "Fix the login form so that a wrong password shows the message again, and "
      "add a test for it";
  r.Mine = true;
  r.CanMarkDone = r.CanStop = true;
  r.CanResumeWhy = "It is running.";
  r.CanRestartWhy = "It is running.";
  r.CanOpenShell = true;
  r.SignInKnown = true;
  return r;
}

struct Fixture {
  explicit Fixture(int workstations = 500) {
    Host h;
    h.Eval = [this](std::string script) { bytes += script.size(); };
    h.Show = h.Hide = h.Quit = [] {};
    h.SessionsEnabled = true;
    app = qm::bridge::New(std::move(h));
    AppTestPeer::Edit(*app, [workstations](State& s) {
      for (int i = 0; i < workstations; ++i) s.Workstations.push_back(row(i));
      for (int i = 0; i < 300; ++i) {
        s.Sessions.push_back(sessionRow(i));
      }
      s.LoggedIn = true;
      s.Loaded = true;
    });
  }

  qmtest::TempHome home;
  std::atomic<std::size_t> bytes = 0;
  std::unique_ptr<App> app;
};

// The cost of one workstation row in microseconds (printed with an "s",
// the counter's unit).
void perRow(benchmark::State& state) {
  state.counters["us_per_row"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("rows")->Arg(500)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
}

void BM_Push(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.app->push();
  f.bytes = 0;
  int n = 0;
  for (auto _ : state) {
    // One word changes, as after a page call, so that every push is sent.
    AppTestPeer::Edit(*f.app, [&n](State& s) { s.ActionError = std::to_string(++n); });
    f.app->push();
  }
  state.counters["doc_bytes"] =
      benchmark::Counter(static_cast<double>(f.bytes.load()) / state.iterations());
  perRow(state);
}
BENCHMARK(BM_Push)->Apply(sizes);

void BM_PushRowChanged(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.app->push();
  int n = 0;
  for (auto _ : state) {
    // A row's message changes, as when a watch frame moved one workstation.
    AppTestPeer::Edit(*f.app, [&n](State& s) {
      ++n;
      s.Workstations[static_cast<std::size_t>(n) % s.Workstations.size()].Message =
          "Step " + std::to_string(n);
    });
    f.app->push();
  }
  perRow(state);
}
BENCHMARK(BM_PushRowChanged)->Apply(sizes);

void BM_PushUnchanged(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.app->push();
  const std::size_t first = f.bytes.load();
  for (auto _ : state) f.app->push();
  if (f.bytes.load() != first) state.SkipWithError("an unchanged state was pushed");
  perRow(state);
}
BENCHMARK(BM_PushUnchanged)->Apply(sizes);

void BM_LockHold(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  // As after any push: the rows' written texts are kept.
  f.app->push();
  for (auto _ : state) {
    std::vector<qm::terminaltree::Row> drawn;
    State copy = AppTestPeer::CopyUnderLockAsPushed(*f.app, drawn);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();  // freeing the copy happens outside the lock
    copy = State();
    state.ResumeTiming();
  }
  perRow(state);
}
BENCHMARK(BM_LockHold)->Apply(sizes);

void BM_Snapshot(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = f.app->snapshot();
    bytes = doc->size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  perRow(state);
}
BENCHMARK(BM_Snapshot)->Apply(sizes);

// The fleet above plus a terminal tree of workstations with 19 sessions
// each, with moves in flight.
struct TreeFixture : Fixture {
  explicit TreeFixture(int workstations = 100) {
    namespace tu = qm::terminaltree::testutil;
    using qm::bridge::TerminalTreeTestPeer;
    TerminalTreeTestPeer::Open(*app, /*gate=*/true);
    qm::api::TerminalTree tree;
    std::vector<qm::TerminalSession> listed;
    for (int w = 0; w < workstations; ++w) {
      const std::string ws = "ws-" + std::to_string(w);
      tree.Rows.push_back(tu::WorkstationTreeRow("team", ws));
      for (int i = 0; i < 19; ++i) {
        const std::string name = ws + "-s" + std::to_string(i);
        tree.Rows.push_back(tu::SessionRow("team", name, 1, {"moveUp", "moveDown"}));
        listed.push_back(
            tu::Listed("team", name, {tu::PaneOf("1", 1), tu::PaneOf("2", 2)}, false, ws));
      }
    }
    TerminalTreeTestPeer::ApplyTree(*app, qm::bridge::TreeRead("terminals", 1, tree));
    qm::bridge::TerminalPanesTestPeer::List(*app, listed);
    TerminalTreeTestPeer::Edit(*app, [&](qm::bridge::terminalTreeState& t) {
      t.onScreen = true;
      for (int m = 0; m < 10; ++m) {
        const qm::TerminalKey key{"team", "ws-" + std::to_string(m * (workstations / 10)) + "-s5"};
        auto job = t.actions.Edit(tree.Rows, listed, "moveTerminalSession", key, "", "", m % 2);
        if (job) (*job)->Admission = app->context();
      }
      t.shown = {"team", "ws-" + std::to_string(workstations / 2) + "-s9"};
    });
    if (TerminalTreeTestPeer::Moves(*app) != 10) std::abort();
  }
};

void BM_PushTree(benchmark::State& state) {
  TreeFixture f(static_cast<int>(state.range(0)) / 20);
  int n = 0;
  for (auto _ : state) {
    AppTestPeer::Edit(*f.app, [&n](State& s) { s.ActionError = std::to_string(++n); });
    f.app->push();
  }
  state.counters["doc_bytes"] =
      benchmark::Counter(static_cast<double>(f.bytes.load()) / state.iterations());
}
BENCHMARK(BM_PushTree)->ArgName("rows")->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The App lock held by a push (the rows are written after it), beside what
// it was held for when the rows were written under it too (written_inside).
void BM_TreeLockHold(benchmark::State& state) {
  TreeFixture f(static_cast<int>(state.range(0)) / 20);
  f.app->push();
  using Clock = std::chrono::steady_clock;
  Clock::duration held{}, inside{};
  for (auto _ : state) {
    std::vector<qm::terminaltree::Row> drawn;
    auto t0 = Clock::now();
    State copy = AppTestPeer::CopyUnderLockAsPushed(*f.app, drawn);
    held += Clock::now() - t0;
    benchmark::DoNotOptimize(copy);
    t0 = Clock::now();
    State whole = AppTestPeer::CopyUnderLock(*f.app);
    inside += Clock::now() - t0;
    benchmark::DoNotOptimize(whole);
    state.PauseTiming();  // freeing the copies happens outside the lock
    copy = State();
    whole = State();
    drawn = {};
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["held_ms"] = std::chrono::duration<double, std::milli>(held).count() / n;
  state.counters["written_inside_ms"] =
      std::chrono::duration<double, std::milli>(inside).count() / n;
}
BENCHMARK(BM_TreeLockHold)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
