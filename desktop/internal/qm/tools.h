// The other developer tools whose versions the page shows, and how one
// tool's reading is written on it.
//
//   for (const qm::ToolSpec& t : qm::BundledToolsFor("linux")) {
//     qm::Result r = qm::RunTool(ctx, t.Key, std::chrono::seconds(8), t.Args);
//     qm::ToolReading reading = qm::FoldToolReading(r.OK() ? r.LastLine() : "");
//   }
//
// Thread-safety: the table never changes; every function may be called from
// any thread.
#ifndef DESKTOP_INTERNAL_QM_TOOLS_H_
#define DESKTOP_INTERNAL_QM_TOOLS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"

namespace qm {

// One developer tool of the catalogue.
struct ToolSpec {
  // The catalogue key, which is also the program's file name.
  std::string Key;
  // The label shown.
  std::string Name;
  // The command line that prints the version.
  std::vector<std::string> Args;
  // Operating-system words ("darwin", "windows", ...) on which the tool is
  // left out.
  std::vector<std::string> SkipOn;
  // Carried unchanged into the page's tool catalogue.
  bool AppOnly = false;

  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// Every tool, in the order the page lists them.
const std::vector<ToolSpec>& Tools();

// The rows of Tools, in order, that are not skipped on goos.
std::vector<ToolSpec> BundledToolsFor(std::string_view goos);

// One tool's line on the page. JSON: {"text": ..., "installed": ...}.
struct ToolReading {
  std::string Text;
  bool Installed = false;

  static const base::FieldSet<ToolReading>& JSONFields();
  friend bool operator==(const ToolReading&, const ToolReading&) = default;
};

// The version as read, or "Not installed" for an empty one (a tool that is
// missing or whose run failed is read as an empty version).
ToolReading FoldToolReading(std::string_view version);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TOOLS_H_
