// Feeds raw bytes as the tool's local runtime status and as a developer
// tool's version answer, and checks what the readers promise: a summary is
// never empty, the class is one of three words, nothing is reached unless
// the shared folders line was printed, every repair problem and
// context sentence ends with ".", and a version is never longer than what
// it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/runtime_status.h"
#include "desktop/internal/bridge/tool_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qm::Result r;
  r.Output = std::string(text);
  const qm::bridge::localRuntimeFold f = qm::bridge::foldLocalRuntime(r);
  if (f.summary.empty()) std::abort();
  if (f.cls != "running" && f.cls != "transitive" && f.cls != "stopped") std::abort();
  for (const std::string& p : f.repair) {
    if (!p.ends_with('.')) std::abort();
  }
  if (!f.context.sentence.empty() && !f.context.sentence.ends_with('.')) std::abort();
  if (!f.context.name.empty() && f.context.sentence.empty()) std::abort();
  if (!f.reach.Printed && (!f.reach.Sentence.empty() || !f.reach.Drives.empty())) std::abort();
  for (const auto& d : f.reach.Drives) {
    if (d.Drive.size() != 3) std::abort();
  }
  for (std::string_view key : {"docker", "kubectl", "kind", "helm", "limactl"}) {
    if (qm::bridge::shortVersion(key, text).size() > text.size()) std::abort();
  }
  return 0;
}
