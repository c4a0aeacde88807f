// The tools the page may ask the version of on this platform.
//
//   state.ToolCatalog = toolCatalog("linux");
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_
#define DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_

#include <string_view>
#include <vector>

#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

// The rows of the tool table that goos does not skip, in table order.
std::vector<Tool> toolCatalog(std::string_view goos);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_
