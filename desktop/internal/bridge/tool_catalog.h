// The tools the page may ask the version of on this platform, and how a
// tool's version answer is shortened to the version alone.
//
//   state.ToolCatalog = toolCatalog("linux");
//   shortVersion("docker", "Docker version 27.1.1, build 6312585\n");  // "27.1.1"
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_
#define DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_

#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

// The rows of the tool table that goos does not skip, in table order.
std::vector<Tool> toolCatalog(std::string_view goos);

// The version text in a tool's answer to its version command: the first
// line that is not blank, without the tool's own words around the version
// (kubectl's JSON answer gives its client version). Any bytes are accepted.
std::string shortVersion(std::string_view key, std::string_view output);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TOOL_CATALOG_H_
