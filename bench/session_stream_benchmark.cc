// The live lines of a held session on their way into the page.
//
//   BM_PushLine        one 2 KiB line through pushSessionLine: the JSON
//                      check, the number and window under the App lock, the
//                      script and its evaluation (a host that keeps only the
//                      size). Target: 5,000 lines/s or more (under 200 µs).
//   BM_PushLineLocked  what a push does under the App lock, every page call
//                      and reader waiting meanwhile. Target: under 20 µs.
//   BM_StreamStateFull "sessionStreamState" of a full window (100 lines)
//                      from the start, with its answer written. Target:
//                      under 1 ms.
//
//   build/bench/bench_session_stream --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/session_live_test_util.h"

namespace {

using qm::bridge::App;
using qm::bridge::Host;
using qm::bridge::LiveSessionsTestPeer;

// A frame line of about 2 KiB, as an agent's message chunk arrives.
std::string line(int i) {
  std::string text(1900, 'a' + i % 26);
  return R"({"v":1,"kind":"frame","frame":{"event":{"run":1,"seq":)" + std::to_string(i + 1) +
         R"(,"update":"agent_message_chunk","content":{"type":"text","text":")" + text + R"("}}}})";
}

struct fixture {
  std::atomic<std::size_t> evaluated{0};
  std::unique_ptr<App> app;
  std::shared_ptr<qm::bridge::liveSession> live;

  fixture() {
    Host h;
    h.SessionsEnabled = true;
    h.Eval = [this](std::string script) { evaluated += script.size(); };
    h.Show = h.Hide = [] {};
    h.Quit = [] {};
    h.Attention = [](bool) {};
    app = qm::bridge::New(std::move(h));
    live = LiveSessionsTestPeer::Hold(*app, "team", "s1", "u1");
  }
  ~fixture() { app->Close(); }
};

void BM_PushLine(benchmark::State& state) {
  fixture f;
  const std::string l = line(1);
  for (auto _ : state) LiveSessionsTestPeer::Push(*f.app, f.live, l);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(l.size()));
}
BENCHMARK(BM_PushLine)->Unit(benchmark::kMicrosecond);

void BM_PushLineLocked(benchmark::State& state) {
  fixture f;
  const std::string l = line(2);
  for (auto _ : state) LiveSessionsTestPeer::PushLocked(*f.app, f.live, l);
}
BENCHMARK(BM_PushLineLocked)->Unit(benchmark::kMicrosecond);

void BM_StreamStateFull(benchmark::State& state) {
  fixture f;
  for (int i = 0; i < 150; ++i) LiveSessionsTestPeer::Push(*f.app, f.live, line(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto st = LiveSessionsTestPeer::StreamState(*f.app, "team", "s1", 0, "u1");
    std::string answer = qm::bridge::MarshalSessionStreamState(*st);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StreamStateFull)->Unit(benchmark::kMicrosecond);

}  // namespace
