// Where the preference files live and how they are read, written and
// removed; shared by the prefs_*.cc files, not meant for other callers (it
// brings in the JSON library).
//
//   std::optional<TourFile> file = qm::DecodePrefFile<TourFile>("desktop-tour.json");
//   if (!file) return false;  // missing, unreadable or broken: the default
//
// Thread-safety: the functions keep no state.
#ifndef DESKTOP_INTERNAL_QM_PREF_FILE_H_
#define DESKTOP_INTERNAL_QM_PREF_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json/record.h"

namespace qm {

// Home() joined with name, worked out anew on every call.
std::string PrefFilePath(std::string_view name);

// The file's whole content, or nullopt when it cannot be read for any reason:
// a preference file that cannot be read counts as unset.
std::optional<std::string> ReadPrefFile(std::string_view name);

// The file decoded as record T (base/json/record.h), or nullopt when it
// cannot be read or decoded: a broken preference file counts as unset.
template <class T>
std::optional<T> DecodePrefFile(std::string_view name) {
  std::optional<std::string> bytes = ReadPrefFile(name);
  if (!bytes) return std::nullopt;
  base::Expected<T> decoded = base::DecodeJSON<T>(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Replaces the file with bytes (WriteFileAtomic).
base::Expected<> WritePrefFile(std::string_view name, std::string_view bytes);

// Deletes the file; one that is already missing is no error.
base::Expected<> RemovePrefFile(std::string_view name);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_PREF_FILE_H_
