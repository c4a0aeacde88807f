// What one tool command costs the application: finding the tool, building
// the child environment, the start, the wait and the classification, for a
// companion tool that does nothing (a `qm` script that exits 0) placed in
// the application's own bin folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "base/process/environment.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/run.h"
#include "testing/temp_dir.h"

namespace {

void BM_RunContextTrivialTool(benchmark::State& state) {
  qmtest::TempDir root("qm-bench-");
  std::filesystem::create_directories(root.Join("app/bin"));
  const std::string exe = root.Join("app/quarrymint-desktop");
  const std::string tool = root.Join("app/bin/qm");
  std::ofstream(exe) << "#!/bin/sh\n";
  std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
  ::chmod(tool.c_str(), 0755);
  const qm::Launcher launcher{.Executable = [exe] { return exe; }, .Env = base::Environ()};

  for (auto _ : state) {
    qm::Result r = qm::RunContext(base::Context(), std::chrono::seconds(15), {"version"}, launcher);
    if (!r.OK()) {
      state.SkipWithError(("the trivial tool failed: " + r.Reason()).c_str());
      break;
    }
  }
}
BENCHMARK(BM_RunContextTrivialTool)->Unit(benchmark::kMicrosecond);

}  // namespace
