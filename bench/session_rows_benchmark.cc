// The session list as the page bridge lands it: a 200-session list answer
// decoded and projected into rows, decorated with ownership and joined with
// a fleet of 500 workstations.
//
//   BM_SessionRows  one whole landing. Target: under 10 ms.
//
//   build/bench/bench_session_rows
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/session_project.h"
#include "pkg/api/domain.h"

namespace {

// Builds the answer text from indexes alone, so each run decodes the same bytes. The moduli vary
// the rows: multiples of 4 belong to "user:bo", which leaves 150 of the 200 sessions to
// "user:ada".
std::string listAnswer() {
  nlohmann::json sessions = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    // Phase and ending go together: session 5 is "Stopped" with an endedBy object, session 6
    // "Running" with a null one. Both arms of that choice are spelled as json because a
    // conditional needs one common type. The workstation name and uid carry the same number here,
    // as i stays below 500, and must keep matching those in fleet().
    sessions.push_back({
        {"apiVersion", qm::api::WorkstationsGroupVersion()},
        {"kind", "AgentSession"},
        {"metadata",
         {{"namespace", "team"},
          {"name", "session-" + n},
          {"uid", "uid-" + n},
          {"origin", i % 3 ? "" : "acme"},
          {"annotations", {{qm::api::DomainKey("subject"), i % 4 ? "user:ada" : "user:bo"}}}}},
        {"spec",
         {{"agent", "coder"},
          {"model", "model-large"},
          {"workstationRef", {{"name", "ws-" + std::to_string(i % 500)}, {"uid", "w-" + n}}},
          {"prompt", {{"inline", "Fix the login form so that a wrong password shows the message"}}},
          {"input", {{"kind", "turn"}, {"id", i}, {"sentBy", "user:ada"}}}}},
        {"status",
         {{"phase", i % 5 ? "Running" : "Stopped"},
          {"lastActivity", "2026-01-02T03:04:05Z"},
          {"startedAt", "2026-01-02T02:00:00Z"},
          {"pendingRequest", {{"id", i % 3}, {"kind", "permission"}, {"run", 2}}},
          {"inputOutcome", {{"accepted", i}, {"refused", 0}}},
          {"usage", {{"input", 120000 + i}, {"output", 3400}, {"cacheRead", 90000}}},
          {"cost", {{"usd", 1.25}}},
          {"network", {{"bytesIn", 1 << 20}, {"bytesOut", 4096}, {"reading", true}}},
          {"contextWindow", {{"used", 5000}, {"size", 200000}}},
          {"endedBy", i % 5 ? nlohmann::json(nullptr) : nlohmann::json{{"kind", "stop"}}},
          {"stoppedBy", {{"subject", "user:ada"}, {"at", "2026-01-02T03:00:00Z"}}}}},
    });
  }
  return nlohmann::json{{"sessions", sessions}, {"truncated", true}, {"continue", "c1"}}.dump(2);
}

// Sessions 0 to 199 each find their name and uid here, while workstations 200 to 499 are named by
// no session. Namespace and origin agree only for some: session 3 and ws-3 are both "team" and
// "acme", but ws-10 is "local" where session 10 is "team".
std::vector<qm::Workstation> fleet() {
  std::vector<qm::Workstation> out;
  for (int i = 0; i < 500; ++i) {
    qm::Workstation w;
    w.Namespace = i % 10 ? "team" : "local";
    w.Name = "ws-" + std::to_string(i);
    w.uid = "w-" + std::to_string(i);
    w.Origin = i % 2 ? "acme" : "";
    if (i % 7 == 0) w.localAgentKey = true;
    out.push_back(std::move(w));
  }
  return out;
}

void BM_SessionRows(benchmark::State& state) {
  // The answer and the fleet are built before the loop, so their cost stays out of the timing.
  qm::Result r;
  r.Output = listAnswer();
  const std::vector<qm::Workstation> ws = fleet();
  const std::vector<std::string> users{"ada"};
  const base::NanoTime now{std::chrono::seconds(1'767'400'000)};
  for (auto _ : state) {
    // Projected anew in each pass, since the rows are moved out of the page below.
    auto [page, err] = qm::ProjectWatchedSessions(base::Context(), r, nullptr, now);
    // The 200 repeats the loop bound in listAnswer(); change both together.
    if (err || page.Sessions.size() != 200) {
      state.SkipWithError("the list did not read");
      break;
    }
    std::vector<qm::AgentSession> rows = qm::DecorateOwnership(std::move(page.Sessions), users);
    // Takes over the decorated rows, so ownership is settled before the join.
    rows = qm::JoinSessionWorkstations(std::move(rows), ws);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SessionRows)->Unit(benchmark::kMillisecond);

}  // namespace
