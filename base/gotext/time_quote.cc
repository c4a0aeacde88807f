#include "base/gotext/time_quote.h"

#include <cstdint>

#include "base/gotext/utf8.h"

namespace base::gotext_internal {

std::string TimeQuote(std::string_view s) {
  constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune >= 0x80 || d.rune < U' ') {
      // Go walks the string with range, so a rune's bytes go out together;
      // its test for a literal U+FFFD wants two more bytes after the first
      // one, which the width of a valid U+FFFD already guarantees.
      for (size_t j = 0; j < d.width; ++j) {
        const auto b = static_cast<uint8_t>(s[i + j]);
        out += "\\x";
        out += kLowerHex[b >> 4];
        out += kLowerHex[b & 0xF];
      }
    } else {
      if (d.rune == U'"' || d.rune == U'\\') out += '\\';
      out += static_cast<char>(d.rune);
    }
    i += d.width;
  }
  out += '"';
  return out;
}

}  // namespace base::gotext_internal
