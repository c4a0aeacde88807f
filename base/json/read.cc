/*
 * Walks a JSON value along a list of keys and converts what it reaches, treating a mismatch as
 * absence instead of an error. Find does the walk for every function here, directly or through
 * GetArray, and the typed functions then check what it found. Find, GetObject, GetArray and
 * ObjectItems hand out pointers or references, not copies.
 */
#include "base/json/read.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/number.h"

namespace base::json_internal {

using nlohmann::json;

const json* Find(const json& v, Path path) {
  const json* at = &v;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> FindString(const json& v, Path path) {
  const json* at = Find(v, path);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

std::optional<bool> FindBool(const json& v, Path path) {
  const json* at = Find(v, path);
  if (at == nullptr || !at->is_boolean()) return std::nullopt;
  return at->get<bool>();
}

std::optional<std::int64_t> FindInt64(const json& v, Path path) {
  const json* at = Find(v, path);
  if (at == nullptr) return std::nullopt;
  // Goes first because a double cannot hold every int64: 9223372036854775807 would round up to
  // 2^63 and be refused below.
  if (auto exact = ExactInt64(*at)) return exact;
  auto d = NumberValue(*at);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // Truncated before the range test, so -2.9 gives -2. The upper bound is exclusive because 2^63
  // is one past the largest int64, while -2^63 still fits.
  double whole = std::trunc(*d);
  // Converting a double outside int64's range is undefined behaviour.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::optional<double> FindDouble(const json& v, Path path) {
  const json* at = Find(v, path);
  if (at == nullptr) return std::nullopt;
  return NumberValue(*at);
}

const json& GetObject(const json& v, Path path) {
  static const json kEmpty = json::object();
  const json* at = Find(v, path);
  return at != nullptr && at->is_object() ? *at : kEmpty;
}

const json& GetArray(const json& v, Path path) {
  static const json kEmpty = json::array();
  const json* at = Find(v, path);
  return at != nullptr && at->is_array() ? *at : kEmpty;
}

std::vector<std::reference_wrapper<const json>> ObjectItems(const json& v, Path path) {
  std::vector<std::reference_wrapper<const json>> items;
  for (const json& item : GetArray(v, path)) {
    if (item.is_object()) items.emplace_back(item);
  }
  return items;
}

}  // namespace base::json_internal
