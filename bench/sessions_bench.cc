// The session list page and the transcript window, without the daemon:
//   - recentread::Read plus the page JSON (indented as the tool prints it)
//     over a recording lister holding 500 live and 200 recent sessions;
//   - lastread::ReadLast plus Render of 1,000, 10,000 and 100,000 frames of
//     1 KiB with a gap after every twentieth, each for at least 2 s so that
//     the largest is timed warm too.
// Targets on a developer machine: under 10 ms per list page, under 30 ms per
// transcript window of 2,000 frames, and items_per_second (frames) about the
// same at every size: the window grows no faster than its frames.
//
//   build/bench/bench_sessions
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/heap_settings.h"
#include "base/large_buffer.h"
#include "desktop/internal/qm/apiread/json_indent.h"
#include "internal/agentsession/recentread/recentread.h"
#include "internal/sessiontranscript/lastread/lastread.h"

namespace {

// The heap as the desktop program sets it up, so that each size measures what
// the program pays.
[[maybe_unused]] const bool kHeapKept = base::KeepFreedMemoryForReuse().has_value();

qm::api::Object Session(int i, const char* phase) {
  qm::api::Object o{.APIVersion = "workstations.quarrymint.dev/v1", .Kind = "AgentSession"};
  o.Metadata.Namespace = "team-" + std::to_string(i % 7);
  o.Metadata.Name = "session-" + std::to_string(i);
  o.Metadata.UID = "uid-" + std::to_string(i);
  o.Spec = {{"agent", "coder"},
            {"prompt", {{"inline", std::string(200, 'p')}}},
            {"workstationRef", {{"name", "ws-" + std::to_string(i % 40)}}}};
  o.Status = {{"phase", phase},
              {"lastActivity", "2026-12-16T10:00:00Z"},
              {"workstation", "ws-" + std::to_string(i % 40)},
              {"cost", 1.25}};
  return o;
}

// Answers the live query with 500 sessions and the recent one with 200, of
// which 100 are also live; records the queries it was asked.
class RecordingLister final : public qm::recentread::Lister {
 public:
  RecordingLister() {
    for (int i = 0; i < 500; ++i) live_.Items.push_back(Session(i, "Running"));
    for (int i = 400; i < 600; ++i) recent_.Items.push_back(Session(i, "Done"));
    recent_.Metadata.Continue = "next";
  }
  base::Expected<qm::api::ObjectList> List(const base::Context&,
                                           const qm::recentread::Query& q) override {
    queries_.push_back(q);
    return q.SortBy.empty() ? live_ : recent_;
  }
  void Clear() { queries_.clear(); }

 private:
  qm::api::ObjectList live_;
  qm::api::ObjectList recent_;
  std::vector<qm::recentread::Query> queries_;
};

void BM_RecentReadPage(benchmark::State& state) {
  RecordingLister lister;
  for (auto _ : state) {
    lister.Clear();
    auto read = qm::recentread::Read(base::Context(), lister, "", "phase:Running", "", {});
    if (!read) state.SkipWithError("read failed");
    std::string json = qm::apiread::indentJSON(read->Page.JSON());
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_RecentReadPage)->Unit(benchmark::kMillisecond);

// n frames of about 1 KiB, run 1, seq 2, 4, .. with a gap after every
// twentieth, served backwards in pages of at most 250 frames.
class Transcript {
 public:
  explicit Transcript(std::uint64_t n) {
    const std::string text(980, 'x');
    for (std::uint64_t s = 1; s <= n; ++s) {
      std::string frame;
      frame.reserve(1024);
      frame += R"({"event":{"run":1,"seq":)";
      frame += std::to_string(s * 2);
      frame += R"(},"kind":"message","text":")";
      frame += text;
      frame += "\"}";
      frames_.push_back({std::move(frame)});
      if (s % 20 == 10) gaps_.push_back({{1, s * 2 + 1}, {1, s * 2 + 1}, 1});
    }
  }
  base::Expected<qm::api::AgentSessionTranscript> Fetch(
      const qm::api::AgentSessionTranscriptPosition& before, int limit) const {
    const std::size_t end = before == qm::api::AgentSessionTranscriptPosition{}
                                ? frames_.size()
                                : static_cast<std::size_t>(before.Seq / 2 - 1);
    const std::size_t n = std::min<std::size_t>({end, static_cast<std::size_t>(limit), 250});
    qm::api::AgentSessionTranscript page{.Session = {.UID = "u"}, .Direction = "backward"};
    page.Frames.assign(frames_.begin() + static_cast<long>(end - n),
                       frames_.begin() + static_cast<long>(end));
    // The gaps are in order: only this page's are visited.
    auto g = std::lower_bound(gaps_.begin(), gaps_.end(), end - n,
                              [](const auto& gap, auto at) { return gap.From.Seq / 2 < at; });
    for (; g != gaps_.end() && g->From.Seq / 2 < end; ++g) page.Gaps.push_back(*g);
    if (end > n) page.Previous = qm::api::AgentSessionTranscriptPosition{1, (end - n + 1) * 2};
    return page;
  }

 private:
  std::vector<qm::api::RawJSON> frames_;
  std::vector<qm::api::AgentSessionTranscriptGap> gaps_;
};

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The window read and rendered as the daemon path does it. The second
// argument shows why the output is reserved with base::ReserveLarge: with
// a plain reserve (0), an output past the allocator's reuse threshold comes
// fresh from the kernel on every read and is faulted in 4 KiB at a time.
void BM_TranscriptWindow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool large = state.range(1) != 0;
  const Transcript transcript(n);
  const qm::lastread::Fetch fetch = [&](const base::Context&,
                                        const qm::api::AgentSessionTranscriptPosition& before,
                                        int limit) { return transcript.Fetch(before, limit); };
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    auto window = qm::lastread::ReadLast(base::Context(), fetch, {}, static_cast<int>(n), "u");
    if (!window || window->Frames.size() != n || window->Gaps.size() != n / 20) {
      state.SkipWithError("the window is not whole");
      break;
    }
    std::string out, err;
    if (large) {
      base::ReserveLarge(out, window->RenderedSizeHint());
    } else {
      out.reserve(window->RenderedSizeHint());
    }
    if (!window->Render(qm::lastread::StringWriter(out), qm::lastread::StringWriter(err), true,
                        true, true)) {
      state.SkipWithError("render failed");
    }
    benchmark::DoNotOptimize(out);
  }
  const auto reads = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["faults_per_read"] = static_cast<double>(minorFaults() - faultsBefore) / reads;
}
BENCHMARK(BM_TranscriptWindow)
    ->ArgNames({"frames", "large"})
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
