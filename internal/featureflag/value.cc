/*
 * Stores a flag value as compact JSON text plus a kind, and reads a typed answer out of that text
 * only when asked. The factories fix the text once; the As readers check the kind first and then
 * the text, and a mismatch gives nullopt. Integers are worked out on the decimal digits, while
 * strings are parsed again to undo their escapes.
 */
#include "internal/featureflag/value.h"

#include <cstddef>
#include <nlohmann/json.hpp>

#include "base/gotext/utf8.h"
#include "base/json/parse.h"
#include "base/json/write.h"

namespace qm::featureflag {
namespace {

constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// Walks nested objects and arrays, checking keys as well as values, and stops at the first bad
// string. FromJSON runs it before serializing, so one bad string deep inside decides the kind of
// the whole value.
bool AllValidUTF8(const nlohmann::json& v) {
  if (v.is_string()) return base::ValidUTF8(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      if (!base::ValidUTF8(key) || !AllValidUTF8(item)) return false;
    }
    return true;
  }
  if (v.is_array()) {
    for (const nlohmann::json& item : v) {
      if (!AllValidUTF8(item)) return false;
    }
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The integer a JSON number literal denotes, judged on its decimal digits
// alone: going through a double would round 9007199254740991.4 to a whole
// number and take 2^53 + 1 for 2^53.
std::optional<std::int64_t> ExactSafeInteger(std::string_view lit) {
  std::size_t i = 0;
  bool negative = false;
  if (i < lit.size() && lit[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;
  std::size_t int_start = i;
  while (i < lit.size() && IsDigit(lit[i])) digits += lit[i++];
  if (i == int_start) return std::nullopt;
  long long scale = 0;  // value = digits * 10^scale
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    std::size_t frac_start = i;
    while (i < lit.size() && IsDigit(lit[i])) {
      digits += lit[i++];
      --scale;
    }
    if (i == frac_start) return std::nullopt;
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) exp_negative = lit[i++] == '-';
    std::size_t exp_start = i;
    long long exp = 0;
    while (i < lit.size() && IsDigit(lit[i])) {
      // Beyond this the answer no longer depends on the exponent.
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::nullopt;
    scale += exp_negative ? -exp : exp;
  }
  if (i != lit.size()) return std::nullopt;

  std::size_t first = digits.find_first_not_of('0');
  // Nothing but zeros is 0 whatever the sign or exponent, and returning here guarantees the loop
  // below a nonzero digit to stop at.
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  // Moving trailing zeros into the scale cancels a fraction made of zeros: "3.0" is digits 30 with
  // scale -1 and becomes 3 with scale 0. "1.5" stays at scale -1 and is refused.
  while (digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  if (scale < 0) return std::nullopt;  // a fraction is left
  // The limit has 16 digits, so anything longer is out of range. Checking before multiplying keeps
  // magnitude below 10^16, which cannot overflow 64 bits.
  if (static_cast<long long>(digits.size()) + scale > 16) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  for (long long k = 0; k < scale; ++k) magnitude *= 10;
  if (magnitude > kMaxSafeInteger) return std::nullopt;
  auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace

Value Value::Bool(bool b) { return Value(Kind::kJSON, b ? "true" : "false"); }

Value Value::Int(std::int64_t i) { return Value(Kind::kJSON, std::to_string(i)); }

Value Value::String(std::string_view s) {
  return Value(Kind::kJSON, base::ToJSON(nlohmann::json(std::string(s))));
}

Value Value::InvalidString() { return Value(Kind::kInvalidString, ""); }

Value Value::FromJSON(const nlohmann::json& v) {
  if (v.is_null()) return Value();
  if (!AllValidUTF8(v)) return InvalidString();
  return Value(Kind::kJSON, base::ToJSON(v));
}

std::optional<bool> Value::AsBool() const {
  if (kind_ != Kind::kJSON) return std::nullopt;
  if (json_ == "true") return true;
  if (json_ == "false") return false;
  return std::nullopt;
}

std::optional<std::int64_t> Value::AsInt() const {
  if (kind_ != Kind::kJSON || json_.empty()) return std::nullopt;
  char c = json_.front();
  // The first character tells a number from the other JSON types, so the string "7", which is
  // stored with its quotes, does not read as an integer.
  if (c != '-' && !IsDigit(c)) return std::nullopt;
  return ExactSafeInteger(json_);
}

std::optional<std::string> Value::AsString() const {
  if (kind_ != Kind::kJSON || json_.empty() || json_.front() != '"') return std::nullopt;
  auto parsed = base::ParseJSON(json_);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

}  // namespace qm::featureflag
