/*
 * Escapes text byte by byte into a double-quoted script string; multi-byte UTF-8 other than the
 * two line separators passes through unchanged.
 */
#include "desktop/ui/quote.h"

#include <fmt/format.h>

namespace qm::ui {

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\x3c";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Padding to two digits keeps a following character out of the escape: tab then b gives
          // 09 and a separate b.
          out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xe2 && i + 2 < s.size() && s[i + 1] == '\x80' &&
                   (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
          out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          // Skips the separator's last two bytes; the loop's own increment passes the first.
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace qm::ui
