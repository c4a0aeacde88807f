/*
 * Searches the switch table and builds the unknown-key error from it, so a row added to kDefs
 * reaches both the lookups and the error's list of settings.
 */
#include "internal/nodesettings/defs.h"

#include <algorithm>

#include "base/gotext/quote.h"

namespace qm::nodesettings {

Def Lookup(std::string_view key) {
  for (const Def& def : kDefs) {
    if (def.Key == key) return def;
  }
  return Def{};
}

bool IsRetired(std::string_view key) {
  return std::find(kRetiredKeys.begin(), kRetiredKeys.end(), key) != kRetiredKeys.end();
}

std::string KnownKeys() {
  std::string keys;
  for (const Def& def : kDefs) {
    if (!keys.empty()) keys += ", ";
    keys += def.Key;
  }
  return keys;
}

base::Error UnknownKeyError(std::string_view key) {
  // Quote escapes the key: a"b is shown as "a\"b".
  return base::Error(ErrUnknownKey.Sentence() + " " + base::Quote(key) +
                     " (known settings: " + KnownKeys() + ")")
      .Also(ErrUnknownKey);
}

}  // namespace qm::nodesettings
