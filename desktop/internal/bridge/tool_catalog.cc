#include "desktop/internal/bridge/tool_catalog.h"

#include <algorithm>

#include "desktop/internal/qm/tools.h"

namespace qm::bridge {

std::vector<Tool> toolCatalog(std::string_view goos) {
  std::vector<Tool> out;
  for (const qm::ToolSpec& t : qm::Tools()) {
    if (std::ranges::find(t.SkipOn, goos) != t.SkipOn.end()) continue;
    out.push_back(Tool{t.Key, t.Name, t.AppOnly});
  }
  return out;
}

}  // namespace qm::bridge
