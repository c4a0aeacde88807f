// The usage-summary setting: whether a daily usage summary is sent, and
// whether the user has made that choice. The companion tool writes it
// (`qm telemetry on|off`); the app only reads it:
//
//   base::Expected<telemetry::Settings> s = telemetry::LoadSettings(home);
//   if (s && !s->Answered) AskOnce();
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_TELEMETRY_TELEMETRY_H_
#define INTERNAL_TELEMETRY_TELEMETRY_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::telemetry {

struct Settings {
  // The summary is switched on.
  bool On = false;
  // The user has made the choice.
  bool Answered = false;

  bool operator==(const Settings&) const = default;
  static const base::FieldSet<Settings>& JSONFields();
};

// <home>/telemetry.json.
std::string SettingsPath(std::string_view home);

// The settings of home. A missing file is off and unanswered, without an
// error; a file that cannot be read or does not decode is an error.
base::Expected<Settings> LoadSettings(std::string_view home);

}  // namespace qm::telemetry

#endif  // INTERNAL_TELEMETRY_TELEMETRY_H_
