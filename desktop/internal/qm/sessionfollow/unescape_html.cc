/*
 * Undoes the three HTML escapes in one pass from left to right, copying each stretch without a
 * backslash whole.
 */
#include "desktop/internal/qm/sessionfollow/unescape_html.h"

#include <string_view>

namespace qm::sessionfollow {

std::string unescapeHTML(std::string data) {
  if (data.find("\\u00") == std::string::npos) return data;
  std::string out;
  out.reserve(data.size());
  std::string_view in = data;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '\\') {
      std::size_t next = in.find('\\', i);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(i, next - i));
      i = next;
      continue;
    }
    std::string_view six = in.substr(i, 6);
    if (six == "\\u0026" || six == "\\u003c" || six == "\\u003e") {
      out.push_back(six == "\\u0026" ? '&' : six == "\\u003c" ? '<' : '>');
      i += 6;
      continue;
    }
    out.append(in.substr(i, 2));
    i += 2;
  }
  return out;
}

}  // namespace qm::sessionfollow
