#include "desktop/internal/qm/pref_file.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/files/files.h"
#include "base/log/log.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/write_file_atomic.h"

namespace qm {

std::string PrefFilePath(std::string_view name) {
  return (std::filesystem::path(Home()) / name).string();
}

std::optional<std::string> ReadPrefFile(std::string_view name) {
  base::Expected<std::string> bytes = base::ReadFile(PrefFilePath(name));
  if (!bytes) {
    // A missing file is the usual unset preference; anything else (a pipe,
    // a folder, a huge file) is worth one line before it counts as unset.
    if (bytes.error().Errno() != ENOENT) {
      base::Logf("prefs: ignoring an unreadable preference file: {}", bytes.error().Text());
    }
    return std::nullopt;
  }
  return std::move(*bytes);
}

base::Expected<> WritePrefFile(std::string_view name, std::string_view bytes) {
  return WriteFileAtomic(PrefFilePath(name), bytes);
}

base::Expected<> RemovePrefFile(std::string_view name) {
  const std::string path = PrefFilePath(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Error::FromErrno("remove " + path, errno));
  }
  return {};
}

}  // namespace qm
