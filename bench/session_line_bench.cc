// What checking the live session stream costs: every line of a conversation
// passes ParseSessionLine before it reaches the page, and every live frame
// passes unescapeHTML.
//
// Targets:
// - a typical 2 KiB frame line: 50,000 lines/s or more (items_per_second);
// - a 12 MiB frame line: under 250 ms, with the memory it holds at its peak
//   beyond the line itself under twice the line (peak_over_line < 2);
// - unescapeHTML of data without an escape: no allocation (allocations = 0).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "desktop/internal/qm/session_line.h"
#include "desktop/internal/qm/sessionfollow/unescape_html.h"

namespace {

// Every allocation of this binary is counted, so a benchmark can tell how
// much memory a call held at its peak.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
std::atomic<long long> allocations{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
  ++allocations;
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

std::string frameLine(std::size_t textBytes) {
  std::string text;
  const std::string words = "the agent reads main.cc, finds the loop and \\\"fixes\\\" it; ";
  while (text.size() < textBytes) text += words;
  text.resize(textBytes);
  return R"({"v":1,"kind":"frame","frame":{"event":{"run":3,"seq":1207,"update":"agent_message_chunk","content":{"type":"text","text":")" +
         text + R"("}}}})";
}

void BM_ParseSessionLineTypicalFrame(benchmark::State& state) {
  const std::string line = frameLine(1900);
  for (auto _ : state) {
    auto got = qm::ParseSessionLine(line);
    if (!got) state.SkipWithError(got.error().Text().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(line.size()));
}
BENCHMARK(BM_ParseSessionLineTypicalFrame);

void BM_ParseSessionLine12MiB(benchmark::State& state) {
  const std::string line = frameLine(std::size_t{12} << 20);
  double worst = 0;
  for (auto _ : state) {
    peakBytes = liveBytes.load();
    const long long before = liveBytes.load();
    auto got = qm::ParseSessionLine(line);
    if (!got) state.SkipWithError(got.error().Text().c_str());
    benchmark::DoNotOptimize(got);
    worst = std::max(
        worst, static_cast<double>(peakBytes.load() - before) / static_cast<double>(line.size()));
  }
  state.counters["peak_over_line"] = worst;
}
BENCHMARK(BM_ParseSessionLine12MiB)->Unit(benchmark::kMillisecond);

void BM_UnescapeHTMLWithoutEscapes(benchmark::State& state) {
  std::string data = frameLine(64 << 10);
  long long made = 0;
  for (auto _ : state) {
    const long long before = allocations.load();
    data = qm::sessionfollow::unescapeHTML(std::move(data));
    made += allocations.load() - before;
    benchmark::DoNotOptimize(data);
  }
  state.counters["allocations"] = static_cast<double>(made);
}
BENCHMARK(BM_UnescapeHTMLWithoutEscapes);

void BM_UnescapeHTMLWithEscapes(benchmark::State& state) {
  std::string data = frameLine(64 << 10);
  for (std::size_t i = 100; i < data.size(); i += 500) data.replace(i, 1, "\\u003c");
  for (auto _ : state) {
    std::string copy = data;
    benchmark::DoNotOptimize(qm::sessionfollow::unescapeHTML(std::move(copy)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(data.size()));
}
BENCHMARK(BM_UnescapeHTMLWithEscapes);

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
