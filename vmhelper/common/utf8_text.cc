/*
 * Returns valid text as a plain copy; otherwise decodes and re-encodes rune by rune, which turns
 * broken bytes into U+FFFD.
 */
#include "vmhelper/common/utf8_text.h"

#include "base/gotext/utf8.h"

namespace vz {

std::string replaceInvalidUTF8(std::string_view text) {
  if (base::ValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    auto [rune, width] = base::DecodeRune(text);
    base::AppendRune(out, rune);
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace vz
