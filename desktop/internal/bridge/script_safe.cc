#include "desktop/internal/bridge/script_safe.h"

#include "base/json/write.h"

namespace qm::bridge {

bool needsScriptEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '<':
      case '>':
      case '&':
        return true;
      case '\xe2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

std::string scriptSafe(std::string json) {
  if (!needsScriptEscape(json)) return json;
  return base::EscapeForScript(json);
}

}  // namespace qm::bridge
