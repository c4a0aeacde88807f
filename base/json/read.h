// Lenient reads of generic maps, such as the spec and status of an object.
//
// A value is found by a path of object keys; a key that is missing, a step
// through something that is not an object, or a value of another JSON type
// than the one asked for all count as absent. The Get functions then give the
// empty value (""; false; 0; an empty object or array), the Find functions
// nullopt. Nothing here throws or fails, so rules built on these reads never
// need an error path:
//
//   std::string phase = base::GetString(object, "status", "phase");
//   for (const nlohmann::json& c : base::ObjectItems(object, "status", "conditions")) {
//     if (base::GetString(c, "type") == "Ready") return base::GetString(c, "status");
//   }
//   std::optional<std::int64_t> priority = base::FindInt64(object, "spec", "priority");
//
// An empty path reads the value itself: base::GetString(item).
//
// Numbers: any JSON number (and a number kept as text, see number.h) counts
// for GetDouble; GetInt64 takes integers as they are and truncates fractions
// toward zero, and counts a value beyond int64 as absent.
//
// Thread-safety: the functions keep no state; concurrent reads of one value
// are safe.
#ifndef BASE_JSON_READ_H_
#define BASE_JSON_READ_H_

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"

namespace base {

template <class T>
concept JSONKey = std::convertible_to<const T&, std::string_view>;

namespace json_internal {
using Path = std::initializer_list<std::string_view>;
const nlohmann::json* Find(const nlohmann::json& v, Path path);
std::optional<std::string> FindString(const nlohmann::json& v, Path path);
std::optional<bool> FindBool(const nlohmann::json& v, Path path);
std::optional<std::int64_t> FindInt64(const nlohmann::json& v, Path path);
std::optional<double> FindDouble(const nlohmann::json& v, Path path);
const nlohmann::json& GetObject(const nlohmann::json& v, Path path);
const nlohmann::json& GetArray(const nlohmann::json& v, Path path);
std::vector<std::reference_wrapper<const nlohmann::json>> ObjectItems(const nlohmann::json& v,
                                                                      Path path);
}  // namespace json_internal

// The value at the path, of any type (null included), or nullptr.
template <JSONKey... Keys>
const nlohmann::json* FindValue(const nlohmann::json& v, const Keys&... path) {
  return json_internal::Find(v, {std::string_view(path)...});
}

template <JSONKey... Keys>
std::optional<std::string> FindString(const nlohmann::json& v, const Keys&... path) {
  return json_internal::FindString(v, {std::string_view(path)...});
}
template <JSONKey... Keys>
std::optional<bool> FindBool(const nlohmann::json& v, const Keys&... path) {
  return json_internal::FindBool(v, {std::string_view(path)...});
}
template <JSONKey... Keys>
std::optional<std::int64_t> FindInt64(const nlohmann::json& v, const Keys&... path) {
  return json_internal::FindInt64(v, {std::string_view(path)...});
}
template <JSONKey... Keys>
std::optional<double> FindDouble(const nlohmann::json& v, const Keys&... path) {
  return json_internal::FindDouble(v, {std::string_view(path)...});
}

template <JSONKey... Keys>
std::string GetString(const nlohmann::json& v, const Keys&... path) {
  return FindString(v, path...).value_or(std::string());
}
template <JSONKey... Keys>
bool GetBool(const nlohmann::json& v, const Keys&... path) {
  return FindBool(v, path...).value_or(false);
}
template <JSONKey... Keys>
std::int64_t GetInt64(const nlohmann::json& v, const Keys&... path) {
  return FindInt64(v, path...).value_or(0);
}
template <JSONKey... Keys>
double GetDouble(const nlohmann::json& v, const Keys&... path) {
  return FindDouble(v, path...).value_or(0.0);
}

// The object or array at the path, or a shared empty one. The reference is
// valid as long as v is (or for ever, for the empty one).
template <JSONKey... Keys>
const nlohmann::json& GetObject(const nlohmann::json& v, const Keys&... path) {
  return json_internal::GetObject(v, {std::string_view(path)...});
}
template <JSONKey... Keys>
const nlohmann::json& GetArray(const nlohmann::json& v, const Keys&... path) {
  return json_internal::GetArray(v, {std::string_view(path)...});
}

// The items of the array at the path that are objects, in order; the other
// items are skipped. References into v: keep v alive while using them.
template <JSONKey... Keys>
std::vector<std::reference_wrapper<const nlohmann::json>> ObjectItems(const nlohmann::json& v,
                                                                      const Keys&... path) {
  return json_internal::ObjectItems(v, {std::string_view(path)...});
}

}  // namespace base

#endif  // BASE_JSON_READ_H_
