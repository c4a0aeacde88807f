/*
 * Holds a display name to its rules and answers every breach with the same sentence, so a caller
 * never learns which rule failed.
 */
#include "internal/displayname/displayname.h"

#include <fmt/format.h>

#include "base/gotext/space.h"
#include "base/gotext/utf8.h"

namespace qm::displayname {

namespace {

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool acceptable(std::string_view name) {
  if (!base::ValidUTF8(name)) return false;
  if (base::TrimSpace(name).size() != name.size()) return false;
  int runes = 0;
  for (std::string_view rest = name; !rest.empty();) {
    const base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    // The count rises before the comparison, so the 64th rune passes and the 65th refuses the
    // name.
    if (isControl(d.rune) || ++runes > MaxRunes) return false;
  }
  return true;
}

}  // namespace

std::string Refusal(std::string_view name) {
  if (name.empty() || acceptable(name)) return {};
  return fmt::format(
      "must be at most {} characters, with no control characters and no leading or trailing "
      "whitespace",
      MaxRunes);
}

}  // namespace qm::displayname
