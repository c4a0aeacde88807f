// What saving a large session record costs: a 1 GiB bundle streamed by the
// fake daemon, staged, checked and saved into a temporary folder. Reported:
// the throughput over the whole save and how far the process's resident
// memory grew above where it stood (the peak is reset first). The daemon is
// the in-process fake, so its own work and memory are part of both.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/context.h"
#include "desktop/internal/qm/apiread/save_bundle.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_dir.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
long long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak of resident memory at the current size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_SaveBundle(benchmark::State& state) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  auto started = qmtest::FakeDaemon::Start();
  if (!started) {
    state.SkipWithError(("fake daemon: " + started.error().Text()).c_str());
    return;
  }
  std::unique_ptr<qmtest::FakeDaemon> daemon = std::move(*started);
  // A record whose transcript makes up nearly all of it, as a long one does.
  const std::string head =
      R"({"format":")" + std::string(qm::api::APIGroupDomain()) +
      R"(/agent-session-bundle/v1","session":{"uid":"u-1","status":{"transcript":{"store":"s3"}}},)"
      R"("completeness":{"transcript":{"state":"complete"}},"transcript":[)";
  const std::string unit =
      R"({"role":"assistant","text":"a line of the conversation, with \"quotes\" and \u00e9","n":12.5e3},)";
  const std::string tail = R"({}]})";
  const qmtest::RepeatedBody body{.head = head,
                                  .unit = unit,
                                  .count = (bytes - head.size() - tail.size()) / unit.size(),
                                  .tail = tail};
  daemon->Serve(
      qmtest::Route::Exact("GET", qm::localapi::AgentSessionBundle("alice", "fix").Target),
      qmtest::Response::Streamed(200, body.Length(), body.Source()));

  qmtest::TempDir dest;
  const std::string target = dest.Join("record.json");
  long long growth_kib = 0;
  for (auto _ : state) {
    ResetPeak();
    const long long before = StatusKiB("VmRSS");
    base::Expected<std::string> word =
        qm::apiread::SaveBundle(base::Context(), daemon->SocketPath(), "alice", "fix", "u-1",
                                [&]() -> base::Expected<std::string> { return target; });
    const long long peak = StatusKiB("VmHWM");
    if (!word || *word != qm::apiread::bundleSaved) {
      state.SkipWithError(word ? word->c_str() : word.error().Text().c_str());
      return;
    }
    growth_kib = std::max(growth_kib, peak - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.Length()) * state.iterations());
  // The target is in decimal megabytes; bytes_per_second counts MiB.
  state.counters["MB_per_s"] = benchmark::Counter(
      static_cast<double>(body.Length()) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["rss_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
}
BENCHMARK(BM_SaveBundle)->Arg(1024)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
