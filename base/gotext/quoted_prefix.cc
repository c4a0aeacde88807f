#include "base/gotext/quoted_prefix.h"

#include <cstddef>
#include <cstdint>

#include "base/gotext/quote.h"
#include "base/gotext/utf8.h"

namespace base {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The width of the character or escape at the front of s inside a literal
// quoted with quote, checked the way Go's strconv.UnquoteChar checks it; 0
// when it is not valid there. Only the width is needed here, never the value.
std::size_t CharWidth(std::string_view s, char quote) {
  if (s.empty() || s[0] == quote) return 0;
  if (static_cast<uint8_t>(s[0]) >= 0x80) return DecodeRune(s).width;
  if (s[0] != '\\') return 1;
  if (s.size() < 2) return 0;
  switch (s[1]) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
      return 2;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped.
      return s[1] == quote ? 2 : 0;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t n = s[1] == 'x' ? 2 : s[1] == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return 0;
      uint32_t v = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (!IsHex(s[2 + j])) return 0;
        v = (v << 4) | HexValue(s[2 + j]);
      }
      // \x writes one byte of any value; \u and \U a code point.
      if (s[1] != 'x' && !ValidRune(v)) return 0;
      return 2 + n;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      if (s.size() < 4) return 0;
      uint32_t v = s[1] - '0';
      for (std::size_t j = 2; j < 4; ++j) {
        if (s[j] < '0' || s[j] > '7') return 0;
        v = (v << 3) | (s[j] - '0');
      }
      return v > 255 ? 0 : 4;
    }
    default:
      return 0;
  }
}

}  // namespace

Expected<std::string_view> QuotedPrefix(std::string_view s) {
  if (s.size() < 2) return Fail(ErrSyntax);
  const char quote = s[0];
  if (quote == '`') {
    // Raw strings take anything up to the next back quote.
    const std::size_t close = s.find('`', 1);
    if (close == std::string_view::npos) return Fail(ErrSyntax);
    return s.substr(0, close + 1);
  }
  if (quote != '"' && quote != '\'') return Fail(ErrSyntax);
  std::size_t i = 1;
  while (i < s.size() && s[i] != quote) {
    if (s[i] == '\n') return Fail(ErrSyntax);
    const std::size_t width = CharWidth(s.substr(i), quote);
    if (width == 0) return Fail(ErrSyntax);
    i += width;
    // A character literal holds one character (or, as Go allows, none).
    if (quote == '\'') break;
  }
  if (i >= s.size() || s[i] != quote) return Fail(ErrSyntax);
  return s.substr(0, i + 1);
}

}  // namespace base
