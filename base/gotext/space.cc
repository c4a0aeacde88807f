#include "base/gotext/space.h"

#include "base/gotext/utf8.h"

namespace base {

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // One forward pass: every rune is decoded the way Go decodes it, so a
  // broken byte (U+FFFD, not a space) stops the trimming on either side.
  size_t first = s.size();
  size_t last_end = 0;
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    if (!IsSpace(d.rune)) {
      if (first == s.size()) first = i;
      last_end = i + d.width;
    }
    i += d.width;
  }
  if (first == s.size()) return s.substr(s.size());
  return s.substr(first, last_end - first);
}

}  // namespace base
