/*
 * Builds the tool rows for one platform and reads the bundled tools' versions. App::tools runs the
 * version commands one after another, cuts each answer down with shortVersion, and files it twice:
 * as text in state_.Tools and as a folded reading for the caller. The commands run without mu_,
 * which is held only to swap in the finished map; push follows once it is released.
 */
#include "desktop/internal/bridge/tool_catalog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/gotext/space.h"
#include "base/json/parse.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/runtime_status.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/tools.h"

namespace qm::bridge {

namespace {

// Each version command's own deadline.
constexpr std::chrono::seconds kToolVersionWait{8};

std::string_view dropPrefix(std::string_view line, std::string_view prefix) {
  if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  return line;
}

// kubectl's client version from its JSON answer; empty when it has none.
std::string kubectlVersion(std::string_view output) {
  // Text that does not parse becomes a JSON null, which the object check below turns into an empty
  // version.
  const nlohmann::json doc = base::ParseJSON(output).value_or(nullptr);
  if (!doc.is_object()) return {};
  auto client = doc.find("clientVersion");
  if (client == doc.end() || !client->is_object()) return {};
  auto git = client->find("gitVersion");
  if (git == client->end() || !git->is_string()) return {};
  return git->get<std::string>();
}

}  // namespace

std::vector<Tool> toolCatalog(std::string_view goos) {
  std::vector<Tool> out;
  for (const qm::ToolSpec& t : qm::Tools()) {
    if (std::ranges::find(t.SkipOn, goos) != t.SkipOn.end()) continue;
    out.push_back(Tool{t.Key, t.Name, t.AppOnly});
  }
  return out;
}

std::string shortVersion(std::string_view key, std::string_view output) {
  const std::string first = firstLine(output);
  // A view into first, which must outlive it; the return copies the text out.
  std::string_view line = first;
  if (key == "docker") {
    line = dropPrefix(line, "Docker version ");
    // A comma at position 0 is not cut at, since that would leave an empty version.
    if (const std::size_t comma = line.find(','); comma != std::string_view::npos && comma > 0) {
      line = line.substr(0, comma);
    }
  } else if (key == "kubectl") {
    // Parses the whole output, as the JSON may span lines; without a client version the first line
    // is returned.
    if (std::string v = kubectlVersion(output); !v.empty()) return v;
  } else if (key == "limactl") {
    line = dropPrefix(line, "limactl version ");
  } else if (key == "kind") {
    line = dropPrefix(line, "kind version ");
  }
  return std::string(line);
}

std::map<std::string, qm::ToolReading> App::tools() {
  std::map<std::string, std::string> versions;
  std::map<std::string, qm::ToolReading> readings;
  for (const qm::ToolSpec& t : qm::BundledToolsFor(goos_)) {
    // Under the App's context: Close ends a run at once instead of waiting
    // for its deadline.
    const qm::Result r = qm::RunTool(ctx_, t.Key, kToolVersionWait, t.Args);
    // A failed run still gets an entry, with an empty version.
    const std::string v = r.OK() ? shortVersion(t.Key, r.Output) : std::string();
    versions[t.Key] = v;
    readings[t.Key] = qm::FoldToolReading(v);
  }
  {
    std::lock_guard lock(mu_);
    state_.Tools = std::move(versions);
  }
  push();
  return readings;
}

}  // namespace qm::bridge
