// The settle rules that run under the App lock, over a list of 10,000
// session rows with 4 sessions fenced by direct reads.
//
//   BM_Overlay  a list page through the fences and direct rows. Target: under 2 ms.
//   BM_Patch    one directly read row put in place.              Target: under 2 ms.
//   BM_Mark     4 requests stamped and judged against the rows.  Target: under 2 ms.
//
// The row lists are moved in, as the App does; building them is not timed.
//
//   build/bench/bench_session_settle
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"

namespace {

namespace ssr = qm::bridge::sessionsettleread;

constexpr int kRows = 10000;
constexpr int kFences = 4;

qm::AgentSession sessionRow(int i) {
  qm::AgentSession r;
  r.Namespace = "team-" + std::to_string(i % 7);
  r.Name = "session-" + std::to_string(i);
  r.UID = "uid-" + std::to_string(i);
  r.Phase = i % 5 ? "Running" : "Stopped";
  r.Agent = "coder";
  r.Owner = "user:ada";
  r.Workstation = "ws-" + std::to_string(i % 500);
  r.Model = "model-large";
  r.PromptExcerpt = "Fix the login form so that a wrong password shows the message";
  r.LastActivity = "2026-01-02T03:04:05Z";
  return r;
}

const std::vector<qm::AgentSession>& rows() {
  static const std::vector<qm::AgentSession> all = [] {
    std::vector<qm::AgentSession> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) out.push_back(sessionRow(i));
    return out;
  }();
  return all;
}

// Sessions spread over the list, the last near its end.
int fenced(int k) { return (k + 1) * kRows / (kFences + 1) + k * 997 % 100; }

void BM_Overlay(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<qm::AgentSession> page = rows();
    std::map<ssr::Identity, ssr::Fence> fences;
    std::map<ssr::Identity, ssr::DirectRow> directs;
    for (int k = 0; k < kFences; ++k) {
      const qm::AgentSession r = sessionRow(fenced(k));
      fences[{r.Namespace, r.Name}] = ssr::Fence{
          .UID = r.UID, .PriorUID = r.UID, .Gen = 10, .Row = std::make_shared<const qm::AgentSession>(r)};
      const qm::AgentSession d = sessionRow(fenced(k) + 1);
      directs[{d.Namespace, d.Name}] = ssr::DirectRow{.Row = d, .Gen = 12};
    }
    state.ResumeTiming();
    auto out = ssr::Overlay(std::move(page), directs, fences, 11);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Overlay)->Unit(benchmark::kMicrosecond);

void BM_Patch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<qm::AgentSession> polled = rows();
    std::vector<qm::AgentSession> held(polled.end() - 50, polled.end());
    polled.resize(polled.size() - 50);
    qm::AgentSession row = sessionRow(kRows - 10);
    row.UID = "uid-next";
    state.ResumeTiming();
    // A new incarnation of a held session: the whole polled list is
    // searched and the held list rebuilt.
    auto out = ssr::Patch(std::move(polled), std::move(held), row, "uid-" + std::to_string(kRows - 10));
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Patch)->Unit(benchmark::kMicrosecond);

struct req {
  std::string ns, name, uid;
};

void BM_Mark(benchmark::State& state) {
  std::map<std::uint64_t, req> requests;
  for (int k = 0; k < kFences; ++k) {
    const qm::AgentSession r = sessionRow(fenced(k));
    requests[k + 1] = req{r.Namespace, r.Name, r.UID};
  }
  const std::function<ssr::Incarnation(const req&)> identity = [](const req& r) {
    return ssr::Incarnation{r.ns, r.name, r.uid};
  };
  const std::function<std::string(const std::string&, const std::string&, const std::string&)> key =
      [](const std::string& a, const std::string& b, const std::string& c) {
        return a + "/" + b + "/" + c;
      };
  const std::function<bool(const req&, const std::vector<qm::AgentSession>&)> satisfied =
      [](const req& r, const std::vector<qm::AgentSession>& rs) {
        return ssr::Satisfied(ssr::KindDone, r.ns, r.name, r.uid, 0, 0, 0, rs);
      };
  const std::vector<qm::AgentSession>& all = rows();
  for (auto _ : state) {
    std::map<std::uint64_t, req> pending = requests;
    auto stamps = ssr::Mark(requests, pending, all, 11, std::nullopt, identity, key, satisfied);
    benchmark::DoNotOptimize(stamps);
  }
}
BENCHMARK(BM_Mark)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
