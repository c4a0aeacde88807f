/*
 * Runs the tool's version command and reduces its output to a single word, with an empty string
 * for each kind of failure.
 */
#include "desktop/internal/qm/tool_version.h"

#include <chrono>
#include <string_view>

#include "desktop/internal/qm/run.h"

namespace qm {

std::string versionOf(const Result& r) {
  if (!r.OK()) return {};
  const std::string line = firstLine(r.Output);
  constexpr std::string_view kPrefix = "qm ";
  if (!line.starts_with(kPrefix)) return {};
  std::string rest = line.substr(kPrefix.size());
  // The rest is refused, not cut: "qm 1.4.2 (abc)" leaves "1.4.2 (abc)", whose blank makes the
  // result empty.
  if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) return {};
  return rest;
}

std::string BundledVersion(const base::Context& ctx, const Launcher& launcher) {
  return versionOf(RunContext(ctx, std::chrono::seconds(10), {"version"}, launcher));
}

}  // namespace qm
