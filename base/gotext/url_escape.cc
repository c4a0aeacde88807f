/*
 * Escapes and decodes URL text one byte at a time. One encoder and one decoder serve both the path
 * and the query form, and the public functions only pick the mode. EncodeQuery sorts the pairs by
 * raw name first and escapes them afterwards. Runes are never looked at, so broken UTF-8 survives
 * a round trip unchanged.
 */
#include "base/gotext/url_escape.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/gotext/quote.h"

namespace base {
namespace {

enum class Mode { kPathSegment, kQueryComponent };

// Go's shouldEscape for the two modes used here.
bool ShouldEscape(unsigned char c, Mode mode) {
  // Bytes from 0x80 up match none of these ranges and reach the default below, so every byte of a
  // non-ASCII rune is escaped.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // A segment keeps the reserved characters that cannot split it;
      // a query component keeps none.
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

std::string Escape(std::string_view s, Mode mode) {
  constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, a byte such as 0xE9 would be negative, and c >> 4 would index before
    // the start of kUpperHex.
    const auto c = static_cast<unsigned char>(ch);
    // Must come before ShouldEscape, which would turn the space into "%20". A literal "+" becomes
    // "%2B", so the decoder can tell the two apart.
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<int> Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

Expected<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Each digit has its own bounds check, so a text ending in "%" or "%4" gives nullopt rather
      // than a read past the end.
      const std::optional<int> hi = i + 1 < s.size() ? Unhex(s[i + 1]) : std::nullopt;
      const std::optional<int> lo = i + 2 < s.size() ? Unhex(s[i + 2]) : std::nullopt;
      if (!hi || !lo) {
        // Go names at most the "%" and the two bytes after it.
        return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      // For "%2F", hi is 2 and lo is 15: 2 << 4 | 15 is 47, the slash.
      out += static_cast<char>(*hi << 4 | *lo);
      // The loop's own ++i passes the "%". Decoded bytes are not scanned again, so "%2541" gives
      // "%41".
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

Expected<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

Expected<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

std::string EncodeQuery(const QueryPairs& pairs) {
  // Pointers into pairs, so sorting moves no strings.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& pair : pairs) sorted.push_back(&pair);
  // Stable, so the values of one name keep the order they were added in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* pair : sorted) {
    // Even a pair with an empty name and value has written "=", so out is empty only before the
    // first pair.
    if (!out.empty()) out += '&';
    out += QueryEscape(pair->first);
    out += '=';
    out += QueryEscape(pair->second);
  }
  return out;
}

}  // namespace base
