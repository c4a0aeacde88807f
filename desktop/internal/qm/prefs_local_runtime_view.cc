// Which Docker context finding the user dismissed on the local runtime card.
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

constexpr std::string_view kLocalRuntimeViewFile = "desktop-local-runtime-view.json";

// The value is held raw so that one of the wrong type gets through the decode and is left to
// base::GetString in LoadDismissedDockerContext.
struct localRuntimeViewFile {
  nlohmann::json dismissedDockerContext;
  static const base::FieldSet<localRuntimeViewFile>& JSONFields() {
    static const base::FieldSet<localRuntimeViewFile> fields{
        {"dismissedDockerContext", &localRuntimeViewFile::dismissedDockerContext},
    };
    return fields;
  }
};

// The saving side of the same key. A typed string member means what goes to the file starts from
// text.
struct localRuntimeViewRecord {
  std::string dismissedDockerContext;
  static const base::FieldSet<localRuntimeViewRecord>& JSONFields() {
    static const base::FieldSet<localRuntimeViewRecord> fields{
        {"dismissedDockerContext", &localRuntimeViewRecord::dismissedDockerContext},
    };
    return fields;
  }
};

}  // namespace

std::string LocalRuntimeViewPrefsPath() { return PrefFilePath(kLocalRuntimeViewFile); }

std::string LoadDismissedDockerContext() {
  std::optional<localRuntimeViewFile> file =
      DecodePrefFile<localRuntimeViewFile>(kLocalRuntimeViewFile);
  // No usable file gives the same empty answer as a file recording an empty name, so callers can't
  // tell the two apart.
  if (!file) return {};
  return base::GetString(file->dismissedDockerContext);
}

// An empty name still writes the file, where the theme and rail savers delete theirs for the
// default.
base::Expected<> SaveDismissedDockerContext(std::string_view name) {
  return WritePrefFile(kLocalRuntimeViewFile,
                       base::EncodeJSON(localRuntimeViewRecord{std::string(name)}));
}

}  // namespace qm
