/*
 * Holds the parts of record decoding that do not depend on the record's type: the wording of
 * decode errors and the matching of JSON keys to field names. The templates in the header call
 * these while a DecodeContext tracks the current field path.
 */
#include "base/json/record.h"

#include "base/json/quote.h"

namespace base {
namespace {

using nlohmann::json;

// How an error names the value it could not decode.
std::string Describe(const json& v) {
  // Numbers are handled before the switch, which has no case for them and would call a native one
  // "binary".
  if (IsAnyNumber(v)) {
    auto text = NumberText(v);
    return text ? "number " + *text : "number";
  }
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "binary";
  }
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only record fields are on the path, so a bad list item or map value is reported under its field,
// without index or key.
Error DecodeContext::TypeError(const json& v, std::string_view type) const {
  std::string target = "value";
  if (!path_.empty()) {
    target = "field ";
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) target += '.';
      target += path_[i];
    }
  }
  return Error("json: cannot decode " + Describe(v) + " into " + target + " of type " +
               std::string(type));
}

Error DecodeContext::UnknownField(std::string_view key) const {
  return Error("json: unknown field " + json_internal::Quote(key));
}

namespace json_internal {

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(text, out);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

const json* FindField(const json& object, std::string_view name) {
  // Keys are sorted, so "Name" comes before "name"; without this exact lookup the scan below would
  // pick the variant.
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (const auto& [key, value] : object.items()) {
    if (EqualFoldASCII(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace json_internal
}  // namespace base
