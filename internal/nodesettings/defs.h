// The switches that node-settings.json may set, and the errors of a bad file.
//
// The table is shared with the daemon, which acts on most of these keys; the
// desktop app reads only its two route switches. Adding a switch means adding
// a row here, so that every program that reads the file accepts it:
//
//   qm::nodesettings::Def def = qm::nodesettings::Lookup("desktop.files");
//   bool on_without_file = def.Default;  // true
//
// Thread-safety: everything here is immutable.
#ifndef INTERNAL_NODESETTINGS_DEFS_H_
#define INTERNAL_NODESETTINGS_DEFS_H_

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::nodesettings {

// One known switch: its key in the file, its value when the file does not set
// it, and what it does, for people reading an error.
struct Def {
  std::string_view Key;
  bool Default = false;
  std::string_view Summary;
};

// Every known switch, in the order they are listed to people.
inline constexpr std::array<Def, 5> kDefs{{
    {"localbindings.default", true, "the daemon creates a workstation's default LocalBinding"},
    {"desktop.terminals", true, "the desktop app shows its Terminals route"},
    {"desktop.files", true, "the desktop app shows a workstation's Files tab"},
    {"provider.lima", false, "the daemon registers the lima provider when it next starts"},
    {"provider.wsl2", false, "the daemon registers the wsl2 provider when it next starts"},
}};

// Keys of switches that no longer exist. Files written while they did still
// carry them, so they are accepted and ignored rather than refused.
inline constexpr std::array<std::string_view, 1> kRetiredKeys{{"desktop.sessions"}};

// Any failure to use the file: unreadable, empty, not an object of booleans.
inline const base::Error ErrCorrupt{"settings file unusable"};
// A key outside the table; errors that carry it also match ErrCorrupt.
inline const base::Error ErrUnknownKey{"unknown setting"};

// The table's row for key; a key outside the table gives an empty row
// (empty Key, Default false).
Def Lookup(std::string_view key);

// True for the retired keys.
bool IsRetired(std::string_view key);

// The table's keys in table order, joined with ", ".
std::string KnownKeys();

// `unknown setting "<key>" (known settings: <KnownKeys()>)`, matching
// ErrUnknownKey.
base::Error UnknownKeyError(std::string_view key);

}  // namespace qm::nodesettings

#endif  // INTERNAL_NODESETTINGS_DEFS_H_
