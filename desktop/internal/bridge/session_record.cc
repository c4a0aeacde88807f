/*
 * Computes a session record's file name once, when the chooser is made, and binds it to the save
 * panel, so repeated calls suggest the same name.
 */
#include "desktop/internal/bridge/session_record.h"

#include <algorithm>
#include <utility>

#include "desktop/internal/qm/addworkstation/panels.h"

namespace qm::bridge {

std::string SessionRecordFileName(std::string_view ns, std::string_view name) {
  std::string file = std::string(ns) + "-" + std::string(name) + "-record.json";
  // Runs on the joined text, so separators in either part are replaced.
  std::replace_if(
      file.begin(), file.end(), [](char c) { return c == '/' || c == '\\'; }, '-');
  return file;
}

apiread::SavePathChooser SessionRecordChooser(SavePanel panel, std::string_view ns,
                                              std::string_view name) {
  return [panel = std::move(panel),
          suggested = SessionRecordFileName(ns, name)]() -> base::Expected<std::string> {
    // Calling an empty std::function would throw; a missing panel becomes an ordinary error
    // instead.
    if (!panel) return base::Fail(addworkstation::ErrNoFilePanel);
    return panel(suggested);
  };
}

}  // namespace qm::bridge
