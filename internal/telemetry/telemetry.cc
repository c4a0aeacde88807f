/*
 * Loads the usage-summary setting from a JSON file in the home folder, keeping a file that does
 * not exist apart from one that is unreadable or malformed.
 */
#include "internal/telemetry/telemetry.h"

#include <cerrno>

#include "base/json/record.h"
#include "internal/heldfile/heldfile.h"

namespace qm::telemetry {

const base::FieldSet<Settings>& Settings::JSONFields() {
  static const base::FieldSet<Settings> fields{
      {"on", &Settings::On},
      {"answered", &Settings::Answered},
  };
  return fields;
}

std::string SettingsPath(std::string_view home) { return std::string(home) + "/telemetry.json"; }

base::Expected<Settings> LoadSettings(std::string_view home) {
  const std::string path = SettingsPath(home);
  base::Expected<std::string> text = heldfile::ReadFile(path);
  if (!text) {
    // Only a missing file means "not asked yet"; a permission error, for example, must not look
    // like an unanswered choice.
    if (text.error().Errno() == ENOENT) return Settings{};
    return base::Fail(text.error());
  }
  base::Expected<Settings> s = base::DecodeJSON<Settings>(*text);
  if (!s) return base::Fail("decode " + path, s.error());
  return s;
}

}  // namespace qm::telemetry
