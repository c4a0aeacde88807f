// The records of the error log and its file, desktop-errors.json.
//
// The file is one JSON object from scope name to scope:
//
//   {"self/user%3Alocal":{"entries":[{"id":"5f0c...","source":"desktop.fleetRead",
//     "title":"Couldn’t read your workstations","detail":"...",
//     "firstAt":"2026-12-08T09:29:00.000Z","lastAt":"2026-12-08T09:30:00.250Z",
//     "count":3}],"seenAt":""}}
//
// readFile is forgiving: a scope or an entry that cannot be used is dropped
// and the rest kept, because one bad line must not cost the user every
// other entry. encodeScopes writes what readFile reads.
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_ENTRY_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_ENTRY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::errorlog {

// One Errors page entry.
struct Entry {
  // 24 lower-case hex digits.
  std::string ID{};
  std::string Source{};
  std::string Title{};
  std::string Detail{};
  // Time texts (time_text.h).
  std::string FirstAt{};
  std::string LastAt{};
  // Consecutive failures; 1 for a plain entry.
  std::int64_t Count = 0;

  bool operator==(const Entry&) const = default;
  static const base::FieldSet<Entry>& JSONFields();
};

// The entries of one account, newest first.
struct scope {
  std::vector<Entry> Entries{};
  // When the page last marked the scope seen, or "".
  std::string SeenAt{};

  bool operator==(const scope&) const = default;
};

using scopeMap = std::unordered_map<std::string, scope>;

// Whether e can be kept: an id, readable first and last times, a count of
// at least one.
bool wellFormed(const Entry& e);

// The scopes of the file's text. A text that is not a JSON object gives no
// scopes and the decoding error; members that are not scopes, and entries
// that are not well formed, are skipped.
base::Expected<scopeMap> decodeScopes(std::string_view text);

// The scopes of the file at path: none and no error when it does not exist;
// none and the error when it cannot be read or decoded.
base::Expected<scopeMap> readFile(const std::string& path);

// The file's compact JSON text; every scope carries an "entries" array, an
// empty one included.
std::string encodeScopes(const scopeMap& scopes);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_ENTRY_H_
