#include "base/gotext/quote.h"

#include <cstdint>
#include <optional>

#include "base/gotext/unicode_print.h"
#include "base/gotext/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// Go's appendEscapedRune without the ASCII-only and graphic-only variants.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
  }
  if (r < U' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (!ValidRune(r) || r < 0x10000) {
    out += "\\u";
    AppendHex(out, ValidRune(r) ? r : kRuneError, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::optional<uint32_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

struct UnquotedChar {
  char32_t value;
  bool multibyte;  // false: value is a single byte, written as is (\x, octal)
};

// Go's strconv.UnquoteChar: reads one character or escape from the front
// of s, which lies inside a literal quoted with quote.
std::optional<UnquotedChar> UnquoteChar(std::string_view& s, char quote) {
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  if (static_cast<uint8_t>(c) >= 0x80) {
    const DecodedRune d = DecodeRune(s);
    s.remove_prefix(d.width);
    return UnquotedChar{d.rune, true};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return UnquotedChar{static_cast<char32_t>(c), false};
  }
  if (s.size() <= 1) return std::nullopt;
  const char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      return UnquotedChar{U'\a', false};
    case 'b':
      return UnquotedChar{U'\b', false};
    case 'f':
      return UnquotedChar{U'\f', false};
    case 'n':
      return UnquotedChar{U'\n', false};
    case 'r':
      return UnquotedChar{U'\r', false};
    case 't':
      return UnquotedChar{U'\t', false};
    case 'v':
      return UnquotedChar{U'\v', false};
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      uint32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        const std::optional<uint32_t> x = HexValue(s[j]);
        if (!x) return std::nullopt;
        v = (v << 4) | *x;
      }
      s.remove_prefix(n);
      if (e == 'x') return UnquotedChar{v, false};  // one byte, maybe not UTF-8
      if (!ValidRune(v)) return std::nullopt;
      return UnquotedChar{v, true};
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      uint32_t v = e - '0';
      if (s.size() < 2) return std::nullopt;
      for (size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return std::nullopt;
        v = (v << 3) | (s[j] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return std::nullopt;
      return UnquotedChar{v, false};
    }
    case '\\':
      return UnquotedChar{U'\\', false};
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped.
      if (e != quote) return std::nullopt;
      return UnquotedChar{static_cast<char32_t>(e), false};
    default:
      return std::nullopt;
  }
}

Expected<std::string> UnquoteQuoted(std::string_view in, size_t end, char quote) {
  // Fast path: no escapes and no raw newline, so the text between the
  // quotes is the value, provided it is UTF-8 (a character literal: exactly
  // one rune).
  const std::string_view inner = in.substr(1, end - 2);
  if (inner.find('\\') == std::string_view::npos && inner.find('\n') == std::string_view::npos) {
    bool valid;
    if (quote == '"') {
      valid = ValidUTF8(inner);
    } else {
      // Go accepts '' here: decoding empty text yields width 0, which the
      // test below lets through. Kept so both sides agree.
      const DecodedRune d = DecodeRune(inner);
      valid = d.width + 2 == end && (d.rune != kRuneError || d.width != 1);
    }
    if (valid) {
      if (end != in.size()) return Fail(ErrSyntax);
      return std::string(inner);
    }
  }
  // Slow path: decode character by character; a broken UTF-8 byte becomes
  // U+FFFD, as in Go.
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return Fail(ErrSyntax);
    const std::optional<UnquotedChar> c = UnquoteChar(rest, quote);
    if (!c) return Fail(ErrSyntax);
    if (c->value < 0x80 || !c->multibyte) {
      out += static_cast<char>(c->value);
    } else {
      AppendRune(out, c->value);
    }
    if (quote == '\'') break;
  }
  if (rest.empty() || rest[0] != quote) return Fail(ErrSyntax);
  rest.remove_prefix(1);
  if (!rest.empty()) return Fail(ErrSyntax);
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.width == 1 && d.rune == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(s[0]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"');
    }
    s.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, ValidRune(r) ? r : kRuneError, '\'');
  out += '\'';
  return out;
}

Expected<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return Fail(ErrSyntax);
  const char quote = in[0];
  const size_t close = in.find(quote, 1);
  if (close == std::string_view::npos) return Fail(ErrSyntax);
  // One past the first closing quote; escapes may move the real end later.
  const size_t end = close + 1;
  switch (quote) {
    case '`': {
      if (end != in.size()) return Fail(ErrSyntax);
      std::string out;
      for (char c : in.substr(1, end - 2)) {
        if (c != '\r') out += c;
      }
      return out;
    }
    case '"':
    case '\'':
      return UnquoteQuoted(in, end, quote);
    default:
      return Fail(ErrSyntax);
  }
}

std::string QuoteCut(std::string_view s, std::size_t max) {
  std::string_view cut = s.substr(0, max);
  // Do not end inside a UTF-8 sequence: Quote would show its bytes as \x.
  while (!cut.empty() && cut.size() < s.size() &&
         (static_cast<unsigned char>(s[cut.size()]) & 0xC0) == 0x80) {
    cut.remove_suffix(1);
  }
  std::string out = Quote(cut);
  if (cut.size() < s.size()) out += "…";
  return out;
}

}  // namespace base
