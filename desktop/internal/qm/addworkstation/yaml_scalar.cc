// Scalars: quoted spans with their escapes, and the YAML 1.1 reading of
// plain words and numbers that manifests written for older tools rely on
// (yes/no/on/off, 010 as octal).
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/gotext/quote.h"
#include "base/gotext/utf8.h"
#include "desktop/internal/qm/addworkstation/yaml.h"
#include "desktop/internal/qm/addworkstation/yaml_internal.h"

namespace qm::addworkstation {
namespace {

using nlohmann::json;

// Turns one piece of text into a JSON value. scalarOrFlow chooses by the first character: quoted
// text goes through quotedEnd and then parseQuoted, a bracket starts a flowParser, and the rest
// reaches plainScalar, which tries words, integers and floats before settling for a string. The
// flow reader calls the same helpers for its entries. Errors carry no line number; the block
// reader adds it.
constexpr std::array<std::string_view, 4> kNullWords = {"~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 11> kTrueWords = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                                         "On", "ON", "true", "True", "TRUE"};
constexpr std::array<std::string_view, 11> kFalseWords = {
    "n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"};

// The comparison is exact, so a mixed spelling such as "yES" stays a string.
bool oneOf(std::string_view s, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// Compiled once, on first use. Plain integers match as well, so plainScalar must try yaml11Int
// first.
const RE2& yaml11Float() {
  static const RE2 pattern(R"(^[-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?$)");
  return pattern;
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the callers' d >= base test also rejects characters that are
  // not digits.
  return 99;
}

// The value of exactly n digits of base at s, or nothing.
std::optional<uint32_t> fixedDigits(std::string_view s, size_t n, int base) {
  if (s.size() < n) return std::nullopt;
  // Callers ask for at most 8 hexadecimal digits, which just fit 32 bits.
  uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    int d = digitValue(s[k]);
    if (d >= base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Whether a float text that the reader found out of range is too small
// (it then reads as zero, like any underflow) rather than too large: the
// decimal magnitude of its first significant digit, mantissa and exponent
// together, is negative.
// REQUIRES: t matches the float pattern without underscores, and its
// mantissa has a non-zero digit.
bool underflows(std::string_view t) {
  size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      // The cap keeps a very long exponent from overflowing while leaving its sign and rough size
      // intact.
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  size_t first = whole.find_first_not_of("+-0");
  // For "1e-400" this is -400 + 1 - 1 = -400, so too small; for "123e400" it is 400 + 3 - 1 = 402,
  // so too large.
  if (first != std::string_view::npos) return exponent + int64_t(whole.size() - first) - 1 < 0;
  std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  size_t zeros = fraction.find_first_not_of('0');
  // Each zero after the point lowers the magnitude by one: "0.001" has two, giving 0 - 2 - 1 = -3.
  return exponent - int64_t(zeros) - 1 < 0;
}

std::optional<double> yaml11FloatValue(std::string_view s) {
  if (!RE2::FullMatch(s, yaml11Float())) return std::nullopt;
  std::string t = withoutUnderscores(s);
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes no plus
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars reports too large and too small with the same code, so the text itself has to
  // decide.
  if (ec == std::errc::result_out_of_range && underflows(t)) {
    return t.starts_with('-') ? -0.0 : 0.0;
  }
  // A number too large for a double gives nothing here, and plainScalar then keeps "1e999" as a
  // string.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

// Skips a backslash pair in double quotes and a doubled quote in single ones, so neither ends the
// span. For 'it''s' the result is 7, the whole length.
std::optional<size_t> quotedEnd(std::string_view s) {
  const char quote = s[0];
  for (size_t k = 1; k < s.size(); ++k) {
    char c = s[k];
    if (quote == '"' && c == '\\') {
      ++k;
    } else if (quote == '\'' && c == '\'' && k + 1 < s.size() && s[k + 1] == '\'') {
      ++k;
    } else if (c == quote) {
      return k + 1;
    }
  }
  return std::nullopt;
}

// Relies on quotedEnd having found the span: both quotes are cut off unchecked, and a quote inside
// single quotes is taken to be doubled.
base::Expected<std::string> parseQuoted(std::string_view s) {
  std::string_view inner = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(inner.size());
  if (s[0] == '\'') {
    for (size_t k = 0; k < inner.size(); ++k) {
      out += inner[k];
      if (inner[k] == '\'') ++k;  // a doubled quote stands for one
    }
    return out;
  }
  auto unsupported = [&] {
    return base::Fail("the quoted value " + std::string(s) + " is not supported");
  };
  for (size_t k = 0; k < inner.size(); ++k) {
    if (inner[k] != '\\') {
      out += inner[k];
      continue;
    }
    if (++k >= inner.size()) return unsupported();
    std::string_view after = inner.substr(k + 1);
    switch (inner[k]) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
      case '"':
        out += inner[k];
        break;
      case 'x': {
        auto byte = fixedDigits(after, 2, 16);
        if (!byte) return unsupported();
        out += static_cast<char>(*byte);
        // Moves to the last digit; the loop's own increment then steps past it. The other numeric
        // escapes do the same.
        k += 2;
        break;
      }
      case 'u':
      case 'U': {
        size_t n = inner[k] == 'u' ? 4 : 8;
        auto rune = fixedDigits(after, n, 16);
        // One bad code point refuses the whole value rather than being replaced.
        if (!rune || !base::ValidRune(*rune)) return unsupported();
        base::AppendRune(out, *rune);
        k += n;
        break;
      }
      default: {
        // The character after the backslash is itself the first of three octal digits, so reading
        // starts at k. \101 is 64 + 1 = 65, the letter A; \400 would be 256 and is refused, as is
        // an unknown letter.
        auto byte = fixedDigits(inner.substr(k), 3, 8);
        if (!byte || *byte > 0377) return unsupported();
        out += static_cast<char>(*byte);
        k += 2;
        break;
      }
    }
  }
  return out;
}

std::optional<int64_t> yaml11Int(std::string_view s) {
  std::string t = withoutUnderscores(s);
  std::string_view rest = t;
  if (rest.empty()) return std::nullopt;
  bool negative = rest[0] == '-';
  if (rest[0] == '-' || rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  int base = 10;
  // The 0b and 0x prefixes are tested before octal, which also begins with 0. Thus 0x1F is 31 and
  // 010 is 8, while a single 0 stays decimal.
  if (rest.starts_with("0b")) {
    base = 2;
    rest.remove_prefix(2);
  } else if (rest.starts_with("0x")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && rest[0] == '0') {
    base = 8;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  // The magnitude may reach 2^63 only for the negative end of the range.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  uint64_t v = 0;
  for (char c : rest) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // Tested before multiplying, so v cannot wrap. For 9223372036854775808 the last digit 8 allows
    // v up to 922337203685477579, but v ends in 580, so the number is refused; with a final 7 it
    // passes.
    if (v > (limit - d) / base) return std::nullopt;
    v = v * base + d;
  }
  if (!negative) return static_cast<int64_t>(v);
  // 2^63 does not fit int64_t, so the minimum is returned directly instead of by negation.
  return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

json plainScalar(std::string_view s) {
  if (oneOf(s, kNullWords)) return nullptr;
  if (oneOf(s, kTrueWords)) return true;
  if (oneOf(s, kFalseWords)) return false;
  // Integers come before floats, so 10 stays an integer; one outside the int64 range falls through
  // and becomes a double.
  if (auto n = yaml11Int(s)) return *n;
  if (auto f = yaml11FloatValue(s)) return *f;
  return std::string(s);
}

// JSON keys are strings, so a key that reads as a word or integer takes one fixed spelling: yes
// becomes "true", 0x1F becomes "31", ~ becomes "null". Floats keep the spelling of the file.
std::string plainKey(std::string_view s) {
  json v = plainScalar(s);
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return std::string(s);
}

base::Expected<json> scalarOrFlow(std::string_view s, int depth) {
  if (s.empty()) return nullptr;
  const char c = s[0];
  switch (c) {
    case '!':
    case '&':
    case '*':
      return base::Fail("anchors, aliases and tags are not supported");
    case '"':
    case '\'': {
      // Differs both when no closing quote is found and when text follows it.
      if (quotedEnd(s) != s.size()) {
        return base::Fail("the quoted value " + std::string(s) + " is not closed on its line");
      }
      auto text = parseQuoted(s);
      if (!text) return std::unexpected(text.error());
      return *std::move(text);
    }
    case '|':
    case '>':
      // mapping handles these indicators itself, so they arrive here from a sequence item or a
      // root scalar.
      return base::Fail("a block scalar must start a mapping value");
    case '`':
    case '@':
      return base::Fail("a value cannot start with " + base::QuoteRune(c));
    case '[':
    case '{': {
      // Passing depth on makes brackets and block levels share one limit.
      flowParser p{.s = s, .depth = depth};
      auto v = p.value();
      if (!v) return v;
      p.space();
      if (p.i < s.size())
        return base::Fail("unexpected text after " + base::Quote(s.substr(0, p.i)));
      return v;
    }
    default:
      // Catches "a: b" left as the value of a key. A colon without a space after it, as in 12:30,
      // is fine.
      if (s.find(": ") != std::string_view::npos || s.ends_with(':')) {
        return base::Fail(base::Quote(s) +
                          R"( holds a ": " that YAML reads as a second key: quote the value)");
      }
      return plainScalar(s);
  }
}

std::string nestingSentence() {
  return "lists and maps nest more than " + std::to_string(kMaxYAMLNesting) + " levels deep";
}

}  // namespace qm::addworkstation
