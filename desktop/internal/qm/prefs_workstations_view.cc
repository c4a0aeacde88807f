// How the workstation list is tabbed and grouped.
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

constexpr std::string_view kWorkstationsViewFile = "desktop-workstations-view.json";

// The file with raw values, so that each field falls back on its own.
struct workstationsViewFile {
  // Raw JSON accepts a value of any type, so a number in tab does not make the decoding of the
  // whole file fail and grouping can still be read.
  nlohmann::json tab;
  nlohmann::json grouping;
  static const base::FieldSet<workstationsViewFile>& JSONFields() {
    static const base::FieldSet<workstationsViewFile> fields{
        {"tab", &workstationsViewFile::tab},
        {"grouping", &workstationsViewFile::grouping},
    };
    return fields;
  }
};

}  // namespace

const base::FieldSet<WorkstationsViewPrefs>& WorkstationsViewPrefs::JSONFields() {
  static const base::FieldSet<WorkstationsViewPrefs> fields{
      {"tab", &WorkstationsViewPrefs::Tab},
      {"grouping", &WorkstationsViewPrefs::Grouping},
  };
  return fields;
}

WorkstationsViewPrefs LoadWorkstationsViewPrefs() {
  WorkstationsViewPrefs p;
  std::optional<workstationsViewFile> file =
      DecodePrefFile<workstationsViewFile>(kWorkstationsViewFile);
  // With nothing decoded, the defaults of WorkstationsViewPrefs stand.
  if (!file) return p;
  // A word that fails its check leaves the default in p: tab "remote" with grouping "status" gives
  // "all" and "status".
  if (std::string tab = base::GetString(file->tab); IsWorkstationsTab(tab)) p.Tab = tab;
  if (std::string grouping = base::GetString(file->grouping); IsWorkstationsGrouping(grouping)) {
    p.Grouping = grouping;
  }
  return p;
}

base::Expected<> SaveWorkstationsViewPrefs(const WorkstationsViewPrefs& p) {
  // Written without the checks made on load, so an unknown word reaches the file and is dropped
  // only when read back.
  return WritePrefFile(kWorkstationsViewFile, base::EncodeJSON(p));
}

}  // namespace qm
