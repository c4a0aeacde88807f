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

namespace {

// The width of the rune that ends s (non-empty) and whether it is white
// space, decoded as Go's utf8.DecodeLastRuneInString decodes it: a broken
// sequence is one byte of U+FFFD, which is not a space.
struct LastRune {
  size_t width;
  bool space;
};

LastRune lastRune(std::string_view s) {
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {1, IsSpace(last)};
  // The rune starts at most four bytes back, at a byte that is not a
  // continuation byte.
  size_t start = end - 1;
  const size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const DecodedRune d = DecodeRune(s.substr(start));
  if (start + d.width != end) return {1, false};
  return {d.width, IsSpace(d.rune)};
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  // Only the ends are decoded, as Go trims: the text between them, however
  // long, is never looked at.
  size_t first = 0;
  while (first < s.size()) {
    const DecodedRune d = DecodeRune(s.substr(first));
    if (!IsSpace(d.rune)) break;
    first += d.width;
  }
  s.remove_prefix(first);
  while (!s.empty()) {
    const LastRune r = lastRune(s);
    if (!r.space) break;
    s.remove_suffix(r.width);
  }
  return s;
}

}  // namespace base
