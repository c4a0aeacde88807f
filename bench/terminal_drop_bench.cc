// A drop onto a terminal pane, sent as the page sends it: one
// "terminalDropChunk" call of 512 KiB (as base64 in the call's JSON) at a
// time through Handle, each answer awaited, then "terminalDropEnd" with an
// upload that answers at once.
//
//   BM_TerminalDrop/64   a 64 MiB drop per iteration; bytes_per_second is
//                        of file bytes. Target: at least 50 MB/s.
//   BM_TerminalDrop/256  one 256 MiB drop; rss_growth_MiB is how much the
//                        resident set grew across it (one chunk is held at
//                        a time). Target: under 8 MiB.
//
//   build/bench/bench_terminal_drop --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/crypto/encoding.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "testing/temp_dir.h"

namespace {

using qm::bridge::App;
using qm::bridge::Host;

// The page's side: sends a call and waits for its answer script.
class Page {
 public:
  Host MakeHost() {
    Host h;
    h.Eval = [this](std::string script) {
      if (!script.starts_with("window.__qmResolve(")) return;
      {
        std::lock_guard lock(mu_);
        last_ = std::move(script);
        ++answers_;
      }
      cv_.notify_all();
    };
    h.TerminalsEnabled = true;
    h.TerminalUpload = [](const base::Context&, const std::string&, const std::string&,
                          const std::vector<std::string>&) {
      qm::Result r;
      r.Output = R"({"paths":["/home/dev/big"],"paste":"/home/dev/big "})";
      return std::pair{
          qm::TerminalUploadReply{.Paths = {"/home/dev/big"}, .Paste = "/home/dev/big "}, r};
    };
    return h;
  }
  // The answer's value part ("true,..." or "false,...").
  std::string Send(App& app, const std::string& fn, const std::string& args) {
    std::unique_lock lock(mu_);
    const long want = answers_ + 1;
    const long id = ++nextID_;
    lock.unlock();
    app.Handle("{\"id\":" + std::to_string(id) + ",\"fn\":\"" + fn + "\",\"args\":" + args + "}");
    lock.lock();
    cv_.wait(lock, [&] { return answers_ >= want; });
    const std::string prefix = "window.__qmResolve(" + std::to_string(id) + ",";
    return last_.substr(prefix.size(), last_.size() - prefix.size() - 1);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string last_;
  long answers_ = 0;
  long nextID_ = 0;
};

long residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_TerminalDrop(benchmark::State& state) {
  const std::int64_t size = state.range(0) << 20;
  qmtest::TempDir tmp("qm-drop-bench-");
  // The copies go into tmp; the next run makes its own folder where the
  // machine keeps them.
  const char* was = std::getenv("TMPDIR");
  const std::string before = was ? was : "";
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  struct restore {
    const std::string& to;
    bool had;
    ~restore() { had ? (void)setenv("TMPDIR", to.c_str(), 1) : (void)unsetenv("TMPDIR"); }
  } restoreTmp{before, was != nullptr};
  Page page;
  std::unique_ptr<App> app = qm::bridge::New(page.MakeHost());
  using P = qm::bridge::TerminalPanesTestPeer;
  P::List(*app, {qm::bridge::SessionRow("team", "a", {{"main", 1}})});
  const auto relay = P::Claim(*app, {"team", "a", false}, "main", false);
  if (!relay) {
    state.SkipWithError("no pane shown");
    return;
  }
  const std::string chunk =
      "\"" + base::Base64Encode(std::string(qm::terminaldrop::ChunkBytes, 'q')) + "\"";
  const std::string manifest = R"({"files":[{"path":"big","size":)" + std::to_string(size) + "}]}";
  long growth = 0;
  for (auto _ : state) {
    const long before = residentBytes();
    const std::string begun = page.Send(
        *app, "terminalDropBegin", "[" + std::to_string(relay->id) + ",\"main\"," + manifest + "]");
    if (!begun.starts_with("true,\"")) {
      state.SkipWithError(begun.c_str());
      break;
    }
    const std::string id = begun.substr(5);
    for (std::int64_t off = 0; off < size; off += qm::terminaldrop::ChunkBytes) {
      const std::string answer = page.Send(
          *app, "terminalDropChunk", "[" + id + ",0," + std::to_string(off) + "," + chunk + "]");
      if (answer != "true,true") {
        state.SkipWithError(answer.c_str());
        break;
      }
    }
    const std::string ended = page.Send(*app, "terminalDropEnd", "[" + id + "]");
    if (!ended.starts_with("true,")) state.SkipWithError(ended.c_str());
    growth = std::max(growth, residentBytes() - before);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  app->Close();
}
BENCHMARK(BM_TerminalDrop)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TerminalDrop)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
