#include "desktop/internal/bridge/script_safe.h"

#include "base/json/write.h"

namespace qm::bridge {

bool needsScriptEscape(std::string_view text) {
  // One memchr pass per byte looked for: a whole pushed state is scanned at
  // every change, and memchr is many times faster than a byte loop.
  for (char c : {'<', '>', '&'}) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  for (auto at = text.find('\xe2'); at != std::string_view::npos; at = text.find('\xe2', at + 1)) {
    if (at + 2 < text.size() && text[at + 1] == '\x80' &&
        (text[at + 2] == '\xa8' || text[at + 2] == '\xa9')) {
      return true;
    }
  }
  return false;
}

std::string scriptSafe(std::string json) {
  if (!needsScriptEscape(json)) return json;
  return base::EscapeForScript(json);
}

}  // namespace qm::bridge
