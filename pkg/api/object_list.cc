#include "pkg/api/object_list.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/number.h"
#include "base/json/record.h"
#include "pkg/api/time.h"

namespace qm::api {
namespace {

using nlohmann::json;
namespace dom = simdjson::dom;

// Far below the record decoder's own limit, so that whatever it would
// refuse for depth never takes the fast way.
constexpr int kMaxFastDepth = 500;

// How numbers are stored: as the record decoder's document holds them
// before a field reads them (kept as text), or as an object's spec and
// status keep them (integers exact, fractions and exponents as doubles).
enum class NumberForm { kDocument, kMap, kNone };

// Whether a double read by simdjson is the value the record decoder gets
// for the same literal. simdjson refuses integer literals beyond 64 bits, so
// a double here was written with a fraction or an exponent; only underflow
// (a literal rounding to zero or to a subnormal) is left to the record
// decoder, whose handling of it is its own.
bool plainDouble(double d) { return std::isnormal(d); }

// The value of e as the record decoder would hold it, into *out; false when
// only the record decoder can say (see object_list.h). With NumberForm::kNone
// nothing is built: e is only vouched for.
bool build(dom::element e, int depth, NumberForm form, json* out) {
  if (depth > kMaxFastDepth) return false;
  const bool keep = form != NumberForm::kNone;
  switch (e.type()) {
    case dom::element_type::OBJECT: {
      dom::object object;
      if (e.get_object().get(object)) return false;
      if (keep) *out = json::object();
      for (dom::key_value_pair field : object) {
        if (!keep) {
          if (!build(field.value, depth + 1, form, nullptr)) return false;
          continue;
        }
        auto& members = out->get_ref<json::object_t&>();
        auto [it, inserted] = members.try_emplace(std::string(field.key));
        // Which of two equal keys wins is the record decoder's to say.
        if (!inserted) return false;
        if (!build(field.value, depth + 1, form, &it->second)) return false;
      }
      return true;
    }
    case dom::element_type::ARRAY: {
      dom::array array;
      if (e.get_array().get(array)) return false;
      if (keep) *out = json::array();
      for (dom::element item : array) {
        json* slot = nullptr;
        if (keep) slot = &out->get_ref<json::array_t&>().emplace_back();
        if (!build(item, depth + 1, form, slot)) return false;
      }
      return true;
    }
    case dom::element_type::STRING: {
      std::string_view text;
      if (e.get_string().get(text)) return false;
      if (keep) *out = std::string(text);
      return true;
    }
    case dom::element_type::INT64: {
      std::int64_t i = 0;
      if (e.get_int64().get(i)) return false;
      if (form == NumberForm::kMap) *out = i;
      // Kept as text, 0 could have been written "-0": the literal decides.
      if (form == NumberForm::kDocument) {
        if (i == 0) return false;
        *out = base::ConvertNumber(json(i), base::Numbers::kText);
      }
      return true;
    }
    case dom::element_type::UINT64: {
      std::uint64_t u = 0;
      if (e.get_uint64().get(u)) return false;
      if (form == NumberForm::kMap) *out = u;
      if (form == NumberForm::kDocument) *out = base::ConvertNumber(json(u), base::Numbers::kText);
      return true;
    }
    case dom::element_type::DOUBLE: {
      double d = 0;
      if (e.get_double().get(d)) return false;
      if (!plainDouble(d)) return false;
      // Kept as text, a fraction keeps the literal simdjson does not keep.
      if (form == NumberForm::kDocument) return false;
      if (form == NumberForm::kMap) *out = d;
      return true;
    }
    case dom::element_type::BOOL: {
      bool b = false;
      if (e.get_bool().get(b)) return false;
      if (keep) *out = b;
      return true;
    }
    case dom::element_type::NULL_VALUE:
      if (keep) *out = nullptr;
      return true;
  }
  return false;
}

enum Key { kAPIVersion, kKind, kMetadata, kSpec, kStatus, kKeyCount, kOther };
constexpr std::array<std::string_view, kKeyCount> kKeyNames{"apiVersion", "kind", "metadata",
                                                            "spec", "status"};

Key keyOf(std::string_view name) {
  for (int k = 0; k < kKeyCount; ++k) {
    if (name == kKeyNames[k]) return static_cast<Key>(k);
  }
  return kOther;
}

// Whether name would match a field of Object only by folding case, which
// the record decoder resolves in its own order.
bool foldsToKnownKey(std::string_view name) {
  for (std::string_view known : kKeyNames) {
    if (base::json_internal::EqualFoldASCII(name, known)) return true;
  }
  return false;
}

bool readString(dom::element e, std::string* out) {
  std::string_view text;
  if (e.get_string().get(text)) return false;
  *out = std::string(text);
  return true;
}

// A map of strings with no key given twice.
bool readStringMap(dom::element e, std::map<std::string, std::string>* out) {
  dom::object object;
  if (e.get_object().get(object)) return false;
  for (dom::key_value_pair field : object) {
    std::string_view text;
    if (field.value.get_string().get(text)) return false;
    if (!out->try_emplace(std::string(field.key), text).second) return false;
  }
  return true;
}

bool readTime(dom::element e, std::optional<base::NanoTime>* out) {
  std::string_view text;
  if (e.get_string().get(text)) return false;
  return base::DecodeValue(json(std::string(text)), *out).has_value();
}

// The metadata of the usual object read straight into *meta: names, a
// generation, labels, annotations and times, each of its own type. false for
// anything else (a null, another field, a key matching a field only by
// case), which the record decoder reads instead.
bool readUsualMetadata(dom::element e, ObjectMeta* meta) {
  dom::object fields;
  if (e.get_object().get(fields)) return false;
  std::set<std::string_view> seen;
  for (dom::key_value_pair field : fields) {
    const std::string_view key = field.key;
    bool read = false;
    if (key == "name") {
      read = readString(field.value, &meta->Name);
    } else if (key == "namespace") {
      read = readString(field.value, &meta->Namespace);
    } else if (key == "uid") {
      read = readString(field.value, &meta->UID);
    } else if (key == "resourceVersion") {
      read = readString(field.value, &meta->ResourceVersion);
    } else if (key == "origin") {
      read = readString(field.value, &meta->Origin);
    } else if (key == "generation") {
      // 0 could have been written "-0", which only the literal tells.
      read = !field.value.get_int64().get(meta->Generation) && meta->Generation != 0;
    } else if (key == "labels") {
      read = readStringMap(field.value, &meta->Labels);
    } else if (key == "annotations") {
      read = readStringMap(field.value, &meta->Annotations);
    } else if (key == "creationTimestamp") {
      read = readTime(field.value, &meta->CreationTimestamp);
    } else if (key == "deletionTimestamp") {
      read = readTime(field.value, &meta->DeletionTimestamp);
    } else {
      // Ignored, unless it would match a field by folding case.
      for (const auto& known : ObjectMeta::JSONFields().FieldNames()) {
        if (base::json_internal::EqualFoldASCII(key, known)) return false;
      }
      read = build(field.value, 3, NumberForm::kNone, nullptr);
    }
    if (!read || !seen.insert(key).second) return false;
  }
  return true;
}

// apiVersion, kind and metadata of the usual object read straight into *o;
// false when the record decoder must read them (see readUsualMetadata).
bool readUsualHead(const std::array<std::optional<dom::element>, kKeyCount>& found, Object* o) {
  if (found[kAPIVersion] && !readString(*found[kAPIVersion], &o->APIVersion)) return false;
  if (found[kKind] && !readString(*found[kKind], &o->Kind)) return false;
  return !found[kMetadata] || readUsualMetadata(*found[kMetadata], &o->Metadata);
}

// spec and status as an Object holds them: a JSON object, or null.
bool mapValue(dom::element e, json* out) {
  if (e.type() != dom::element_type::OBJECT) return build(e, 2, NumberForm::kNone, nullptr);
  return build(e, 2, NumberForm::kMap, out);
}

std::optional<Object> decodeObject(dom::object fields) {
  std::array<std::optional<dom::element>, kKeyCount> found;
  for (dom::key_value_pair field : fields) {
    const Key key = keyOf(field.key);
    if (key == kOther) {
      if (foldsToKnownKey(field.key)) return std::nullopt;
      if (!build(field.value, 2, NumberForm::kNone, nullptr)) return std::nullopt;
      continue;
    }
    if (found[key]) return std::nullopt;
    found[key] = field.value;
  }

  Object o;
  if (!readUsualHead(found, &o)) {
    // Through the record decoder itself, from a small document holding
    // just apiVersion, kind and metadata.
    o = Object();
    json head = json::object();
    for (Key key : {kAPIVersion, kKind, kMetadata}) {
      if (!found[key]) continue;
      json& value = head[std::string(kKeyNames[key])];
      if (!build(*found[key], 2, NumberForm::kDocument, &value)) return std::nullopt;
    }
    if (!base::DecodeValue(head, o)) return std::nullopt;
  }
  if (o.Kind == "FeatureFlag") return std::nullopt;  // numbers kept as written

  if (found[kSpec] && !mapValue(*found[kSpec], &o.Spec)) return std::nullopt;
  if (found[kStatus] && !mapValue(*found[kStatus], &o.Status)) return std::nullopt;
  return o;
}

}  // namespace

std::optional<std::vector<Object>> DecodeObjectListFast(std::string_view text) {
  const simdjson::padded_string padded(text);
  dom::parser parser;
  dom::element root;
  if (parser.parse(padded).get(root)) return std::nullopt;
  dom::array items;
  if (root.get_array().get(items)) return std::nullopt;
  std::vector<Object> objects;
  objects.reserve(items.size());
  for (dom::element item : items) {
    dom::object fields;
    if (item.get_object().get(fields)) return std::nullopt;
    std::optional<Object> o = decodeObject(fields);
    if (!o) return std::nullopt;
    objects.push_back(std::move(*o));
  }
  return objects;
}

base::Expected<std::vector<Object>> DecodeObjectList(std::string_view text) {
  if (std::optional<std::vector<Object>> objects = DecodeObjectListFast(text)) {
    return std::move(*objects);
  }
  return base::DecodeJSON<std::vector<Object>>(text);
}

}  // namespace qm::api
