// The text rules: names handed to the tool, texts shown to the user and
// addresses opened in the browser.
#include <string>
#include <string_view>

#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/resource_name.h"
#include "desktop/internal/qm/web_link.h"

namespace qm::githubconnect {

bool Terminal(std::string_view p) { return !p.empty() && p != phase::URL && p != phase::Code; }

bool ValidName(std::string_view name) { return ValidResourceName(name); }

std::string bounded(std::string_view text) {
  std::string out;
  std::size_t runes = 0;
  bool pendingBlank = false;
  bool cut = false;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    std::string_view bytes = text.substr(0, r.width);
    text.remove_prefix(r.width);
    if (base::IsSpace(r.rune)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) {
      if (runes == maxText) {
        cut = true;
        break;
      }
      out.push_back(' ');
      ++runes;
      pendingBlank = false;
    }
    if (runes == maxText) {
      cut = true;
      break;
    }
    out.append(bytes);
    ++runes;
  }
  if (cut) out += "...";
  return out;
}

std::string safeWebURL(std::string_view text) {
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return "";
  // WebLink also turns away addresses a parser would rewrite, so what opens
  // is exactly what the tool printed.
  if (!WebLink(text)) return "";
  return std::string(text);
}

}  // namespace qm::githubconnect
