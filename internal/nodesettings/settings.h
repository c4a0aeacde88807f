// node-settings.json: switches for this computer, kept in the home folder.
//
// The file is one JSON object whose members are known keys (defs.h) set to
// true or false. It is shared with the daemon, so it is read strictly: one
// bad member makes the whole file unusable and every switch falls back to its
// default, rather than half-applying a file someone got wrong.
//
//   auto settings = qm::nodesettings::Load(home);
//   if (!settings) {
//     log("node settings unreadable: " + settings.error().Text());
//     settings = qm::nodesettings::Settings{};
//   }
//   bool files_on = settings->Bool("desktop.files");
//
// Thread-safety: a Settings is immutable once loaded; Load keeps no state.
#ifndef INTERNAL_NODESETTINGS_SETTINGS_H_
#define INTERNAL_NODESETTINGS_SETTINGS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "internal/nodesettings/defs.h"

namespace qm::nodesettings {

// The switches a file sets. A default-constructed Settings sets nothing, the
// same as having no file.
class Settings {
 public:
  Settings() = default;

  // The file's value for key when the file sets it, else the key's Default
  // from the table (false for a key outside it).
  bool Bool(std::string_view key) const;
  // Whether the file sets key.
  bool FromFile(std::string_view key) const;

 private:
  friend base::Expected<Settings> Load(const std::string& home);
  explicit Settings(std::map<std::string, bool, std::less<>> set) : set_(std::move(set)) {}

  std::map<std::string, bool, std::less<>> set_;
};

// home joined with "node-settings.json".
std::string Path(const std::string& home);

// Reads and checks the file in home. No file is no error: every switch then
// takes its default. Every error matches ErrCorrupt; an unknown key also
// matches ErrUnknownKey. When several members are bad, the first in the file
// is reported.
base::Expected<Settings> Load(const std::string& home);

}  // namespace qm::nodesettings

#endif  // INTERNAL_NODESETTINGS_SETTINGS_H_
