#include "base/json/quote.h"

#include <cstddef>

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What the byte at the start of a run means for the writer.
enum class ByteClass : unsigned char { kPlain, kEscape, kMultiByte };

constexpr auto kClasses = [] {
  struct Table {
    ByteClass of[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') {
      t.of[c] = ByteClass::kEscape;
    } else if (c >= 0x80) {
      t.of[c] = ByteClass::kMultiByte;
    } else {
      t.of[c] = ByteClass::kPlain;
    }
  }
  return t;
}();

// The UTF-8 sequence at the start of p (n bytes, n >= 1): its length when it
// is whole and well formed (no overlong form, surrogate or code point past
// U+10FFFF); else 0, with *bad set to the bytes to replace: the lead byte
// alone when it can start nothing, else the valid prefix before the byte
// that broke it (that byte is read again).
std::size_t sequenceLength(const unsigned char* p, std::size_t n, std::size_t* bad) {
  const unsigned char c = p[0];
  std::size_t more = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
  } else if (c == 0xE0) {
    more = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    more = 2;
  } else if (c == 0xED) {
    more = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    more = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    more = 3;
  } else if (c == 0xF4) {
    more = 3, hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (k >= n || p[k] < lo || p[k] > hi) {
      *bad = k;
      return 0;
    }
    lo = 0x80, hi = 0xBF;
  }
  return more + 1;
}

void appendEscape(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
      return;
    }
  }
}

}  // namespace

void AppendQuoted(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out += '"';
  std::size_t run = 0;  // start of the plain bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    const ByteClass kind = kClasses.of[p[i]];
    if (kind == ByteClass::kPlain) {
      ++i;
      continue;
    }
    if (kind == ByteClass::kMultiByte) {
      std::size_t bad = 0;
      if (std::size_t len = sequenceLength(p + i, n - i, &bad); len > 0) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      out += kReplacement;
      i += bad;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    appendEscape(p[i], out);
    run = ++i;
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

}  // namespace base
