// What one run of a child costs the runner: spawn, pipes for both output
// streams, the wait through a pidfd and the drain, for a child that does
// nothing.
#include <benchmark/benchmark.h>

#include "base/process/process.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  const base::Command cmd{.program = "/bin/true"};
  for (auto _ : state) {
    base::RunResult r = base::Run(base::Context(), cmd);
    if (!r.status || !r.status->Success()) {
      state.SkipWithError("/bin/true did not succeed");
      break;
    }
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
