// The folded rows of the terminal tree.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/record.h"
#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

constexpr std::string_view kTerminalsCollapsedFile = "desktop-terminals-collapsed.json";

// The list is held raw, so that one of the wrong shape counts as no rows
// instead of failing the read.
struct terminalsFile {
  nlohmann::json rows;
  static const base::FieldSet<terminalsFile>& JSONFields() {
    static const base::FieldSet<terminalsFile> fields{{"rows", &terminalsFile::rows}};
    return fields;
  }
};

}  // namespace

std::vector<std::string> LoadTerminalsCollapsed() {
  std::optional<terminalsFile> file = DecodePrefFile<terminalsFile>(kTerminalsCollapsedFile);
  if (!file || !file->rows.is_array()) return {};
  std::vector<std::string> ids;
  for (const nlohmann::json& row : file->rows) {
    if (!row.is_string()) return {};
    if (const auto& id = row.get_ref<const std::string&>(); !id.empty()) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

base::Expected<> SaveTerminalsCollapsed(const std::vector<std::string>& ids) {
  if (ids.empty()) return RemovePrefFile(kTerminalsCollapsedFile);
  return WritePrefFile(kTerminalsCollapsedFile, base::EncodeJSON(terminalsFile{ids}));
}

}  // namespace qm
