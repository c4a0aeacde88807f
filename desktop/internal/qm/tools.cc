/*
 * Holds the fixed table of developer tools, filters it by operating system and words a version for
 * display. BundledToolsFor hands out copies of rows, so callers may change their list without
 * touching the shared table.
 */
#include "desktop/internal/qm/tools.h"

#include <algorithm>

#include "base/json/record.h"

namespace qm {

const std::vector<ToolSpec>& Tools() {
  // Built on the first call and never freed, so the returned reference stays valid even while
  // static objects are destroyed at exit.
  static const auto* const tools = new std::vector<ToolSpec>{
      {.Key = "docker", .Name = "Docker", .Args = {"--version"}, .SkipOn = {}, .AppOnly = false},
      {.Key = "kubectl",
       .Name = "kubectl",
       .Args = {"version", "--client=true", "-o", "json"},
       .SkipOn = {},
       .AppOnly = false},
      {.Key = "kind", .Name = "kind", .Args = {"--version"}, .SkipOn = {}, .AppOnly = false},
      {.Key = "helm",
       .Name = "Helm",
       .Args = {"version", "--short"},
       .SkipOn = {},
       .AppOnly = false},
      {.Key = "limactl",
       .Name = "Lima",
       .Args = {"--version"},
       .SkipOn = {"windows"},
       .AppOnly = true},
  };
  return *tools;
}

std::vector<ToolSpec> BundledToolsFor(std::string_view goos) {
  std::vector<ToolSpec> out;
  for (const ToolSpec& t : Tools()) {
    // An exact comparison: "windows" drops limactl and leaves four rows, while a word no row
    // lists, even "Windows", drops nothing.
    if (std::find(t.SkipOn.begin(), t.SkipOn.end(), goos) == t.SkipOn.end()) out.push_back(t);
  }
  return out;
}

const base::FieldSet<ToolReading>& ToolReading::JSONFields() {
  static const auto* const fields = new base::FieldSet<ToolReading>{
      {"text", &ToolReading::Text},
      {"installed", &ToolReading::Installed},
  };
  return *fields;
}

ToolReading FoldToolReading(std::string_view version) {
  // Only a truly empty string counts as not installed; a version of blanks would be shown as it
  // is.
  if (version.empty()) return {.Text = "Not installed", .Installed = false};
  return {.Text = std::string(version), .Installed = true};
}

}  // namespace qm
