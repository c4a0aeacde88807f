// The page is assembled once per start, before the window exists, so its cost
// is part of the time to the first paint: the carried bundle is inlined whole
// and the saved choices are written into the head.
#include <benchmark/benchmark.h>

#include "desktop/ui/choices.h"
#include "desktop/ui/fs.h"
#include "desktop/ui/page.h"

namespace {

void BM_PageFromCarriedFiles(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = qm::ui::PageFrom(qm::ui::Embedded(), "linux");
    page = qm::ui::WithThemeChoice(std::move(page), "dark");
    page = qm::ui::WithPaletteChoice(std::move(page), "green");
    page = qm::ui::WithRailChoice(std::move(page), "collapsed");
    page = qm::ui::WithTourSeen(std::move(page), true);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageFromCarriedFiles)->Unit(benchmark::kMillisecond);

}  // namespace
