#include "internal/featureflag/lenient_json.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/gotext/utf8.h"
#include "base/json/number.h"
#include "base/json/parse.h"

namespace qm::featureflag {
namespace {

using nlohmann::json;

// The text with every spoiled string literal emptied, and the bytes each of
// them stands for, by the literal's position among all string literals of
// the text. The JSON reader meets string literals in the same order, so
// ParseLenientJSON can put the bytes back as it reads.
struct Cleaned {
  std::string text;
  std::unordered_map<std::size_t, std::string> spoiled;
};

std::optional<char32_t> Hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Three bytes in the pattern of UTF-8, which no UTF-8 validator accepts for a
// surrogate: the string keeps its fault.
void AppendSurrogate(std::string& out, char32_t c) {
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

struct Literal {
  std::size_t end = 0;       // just past the closing quote
  bool well_formed = false;  // closed, with valid escapes and no control bytes
  bool spoiled = false;
  std::string bytes;  // the decoded content
};

// Reads the string literal whose opening quote is at text[start].
Literal ReadLiteral(std::string_view text, std::size_t start) {
  Literal lit;
  std::size_t i = start + 1;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '"') {
      lit.end = i + 1;
      lit.well_formed = true;
      return lit;
    }
    if (b < 0x20) return lit;
    if (b == '\\') {
      if (i + 1 >= text.size()) return lit;
      char e = text[i + 1];
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u':
          break;
        default:
          return lit;
      }
      if (simple != 0) {
        lit.bytes += simple;
        i += 2;
        continue;
      }
      std::optional<char32_t> unit = Hex4(text, i + 2);
      if (!unit) return lit;
      i += 6;
      if (IsHigh(*unit) && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') {
        std::optional<char32_t> next = Hex4(text, i + 2);
        if (!next) return lit;
        if (IsLow(*next)) {
          base::AppendRune(lit.bytes, 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00));
          i += 6;
          continue;
        }
      }
      if (IsHigh(*unit) || IsLow(*unit)) {
        lit.spoiled = true;
        AppendSurrogate(lit.bytes, *unit);
      } else {
        base::AppendRune(lit.bytes, *unit);
      }
      continue;
    }
    if (b < 0x80) {
      lit.bytes += static_cast<char>(b);
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (r.rune == base::kRuneError && r.width == 1) lit.spoiled = true;
    lit.bytes.append(text.substr(i, r.width));
    i += r.width;
  }
  return lit;
}

Cleaned Clean(std::string_view text) {
  Cleaned out;
  out.text.reserve(text.size());
  std::size_t ordinal = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.text += text[i++];
      continue;
    }
    Literal lit = ReadLiteral(text, i);
    if (!lit.well_formed) {
      // The reader fails at this literal at the latest; leave it the text as
      // it is, so its message names the real fault.
      out.text.append(text.substr(i));
      break;
    }
    if (lit.spoiled) {
      out.text += "\"\"";
      out.spoiled.emplace(ordinal, std::move(lit.bytes));
    } else {
      out.text.append(text.substr(i, lit.end - i));
    }
    ++ordinal;
    i = lit.end;
  }
  return out;
}

}  // namespace

base::Expected<json> ParseLenientJSON(std::string_view text) {
  Cleaned cleaned = Clean(text);
  // The reader meets strings and keys in text order, so the ordinal of each
  // is the one Clean gave it.
  std::size_t ordinal = 0;
  base::ParseOptions options{.numbers = base::Numbers::kText};
  options.on_string = [&](std::string& value) {
    auto found = cleaned.spoiled.find(ordinal++);
    if (found != cleaned.spoiled.end()) value = std::move(found->second);
  };
  return base::ParseJSON(cleaned.text, options);
}

}  // namespace qm::featureflag
