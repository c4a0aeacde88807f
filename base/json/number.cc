#include "base/json/number.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/json/parse.h"

namespace base {
namespace {

using nlohmann::json;

// Marks a binary value as a number kept as text. JSON text never yields a
// binary value, so the mark cannot be forged by a document.
constexpr std::uint64_t kNumberTextSubtype = 0x4e554d;  // "NUM"

json TextNumber(std::string_view text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kNumberTextSubtype);
}

std::string_view KeptText(const json& v) {
  const auto& bytes = v.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class T>
std::optional<T> ParseWhole(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A double as a float64 reader holds it, stored as an integer when it is one
// so that it is written back as "2" rather than "2.0".
json FloatNumber(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    return json(static_cast<std::int64_t>(d));
  }
  return json(d);
}

json NativeFromText(std::string_view text) {
  // Like nlohmann's lexer: unsigned unless written with a minus sign.
  if (auto u = ParseWhole<std::uint64_t>(text)) return json(*u);
  if (auto i = ParseWhole<std::int64_t>(text)) return json(*i);
  if (auto d = ParseWhole<double>(text)) return json(*d);
  return TextNumber(text);  // no double holds it: keep what we have
}

}  // namespace

json json_internal::UncheckedNumberText(std::string_view literal) { return TextNumber(literal); }

Expected<json> MakeNumberText(std::string_view text) {
  auto parsed = ParseJSON(text, {.numbers = Numbers::kText});
  if (!parsed || !IsNumberText(*parsed) || KeptText(*parsed) != text) {
    return Fail("not a json number");
  }
  return std::move(*parsed);
}

bool IsNumberText(const json& v) {
  return v.is_binary() && v.get_binary().has_subtype() &&
         v.get_binary().subtype() == kNumberTextSubtype;
}

bool IsAnyNumber(const json& v) { return v.is_number() || IsNumberText(v); }

std::optional<std::string> NumberText(const json& v) {
  if (IsNumberText(v)) return std::string(KeptText(v));
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return v.dump();
  return std::nullopt;
}

std::optional<std::int64_t> ExactInt64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (IsNumberText(v)) return ParseWhole<std::int64_t>(KeptText(v));
  return std::nullopt;
}

std::optional<std::uint64_t> ExactUint64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  if (IsNumberText(v)) return ParseWhole<std::uint64_t>(KeptText(v));
  return std::nullopt;
}

std::optional<double> NumberValue(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (IsNumberText(v)) return ParseWhole<double>(KeptText(v));
  return std::nullopt;
}

json ConvertNumber(const json& v, Numbers form) {
  if (!IsAnyNumber(v)) return v;
  switch (form) {
    case Numbers::kNative:
      return IsNumberText(v) ? NativeFromText(KeptText(v)) : v;
    case Numbers::kFloat:
      if (auto d = NumberValue(v)) return FloatNumber(*d);
      return v;
    case Numbers::kText:
      if (IsNumberText(v)) return v;
      if (auto text = NumberText(v)) return TextNumber(*text);
      return v;  // NaN and infinities have no literal
  }
  return v;
}

void ConvertNumbers(json& v, Numbers form) {
  if (v.is_structured()) {
    for (auto& item : v) ConvertNumbers(item, form);
  } else if (IsAnyNumber(v)) {
    v = ConvertNumber(v, form);
  }
}

}  // namespace base
