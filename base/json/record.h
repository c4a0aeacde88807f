// Records: C++ structs read from and written to JSON objects through one
// list of their fields.
//
// A record lists its fields once, in the order they are written; the same
// list drives decoding and encoding:
//
//   // meta.h
//   struct OwnerReference {
//     std::string Name;
//     std::optional<bool> Controller;
//     static const base::FieldSet<OwnerReference>& JSONFields();
//   };
//
//   // meta.cc
//   const base::FieldSet<OwnerReference>& OwnerReference::JSONFields() {
//     static const base::FieldSet<OwnerReference> fields{
//         {"name", &OwnerReference::Name},
//         {"controller", &OwnerReference::Controller, base::kOmitEmpty},
//     };
//     return fields;
//   }
//
//   auto ref = base::DecodeJSON<OwnerReference>(text);  // base::Expected<OwnerReference>
//   std::string out = base::EncodeJSON(*ref);           // {"name":"web"}
//
// This header brings in nlohmann/json.hpp: include it from .cc files. A
// header that declares a record needs only base/json/fwd.h.
//
// Decoding:
// - A key names a field when it equals the field's name, or failing that when
//   it equals it ignoring ASCII case ("Name" fills "name"); an exact key wins
//   over a case variant of it in the same object.
// - Keys that name no field are ignored, or refused with
//   `json: unknown field "x"` under DecodeOptions::refuse_unknown, at every
//   level of nesting.
// - null leaves a field as it was, except that it resets an optional and
//   empties a vector or map (nlohmann::json members keep the null).
// - A value of the wrong type fails the whole decode, naming the field:
//   `json: cannot decode string into field metadata.generation of type int64`.
//   An integer field takes only integer literals in its range ("2.0" and "1e3"
//   are refused); a decode that fails leaves the target partly filled.
// - Typed numbers are read exactly from their literal; nlohmann::json members
//   store numbers in the form of DecodeOptions::numbers (see number.h).
//
// Encoding:
// - EncodeJSON writes the fields in list order; EncodeValue gives the same
//   document as a nlohmann::json, whose objects keep their keys sorted.
// - A field marked kOmitEmpty is left out when its value is empty: "", false,
//   0, nullopt, an empty vector or map, a null nlohmann::json or one holding
//   an empty object or array. A record is never empty.
// - An empty std::vector or std::map is written as null, like a list that was
//   never set. Where a document must carry [] or {}, use
//   std::optional<std::vector<T>> (or of a map): an engaged empty one is
//   written as [] ({}) and does not count as empty.
// - Strings with invalid UTF-8 are written with U+FFFD, as ToJSON does.
//
// Supported member types: std::string, bool, integer types, float, double,
// nlohmann::json, std::optional<T>, std::vector<T>, std::map<std::string, T>
// and records with their own JSONFields(). Another type joins by
// specialising JSONCodec<T> with the four static functions that the
// specialisations below have.
//
// Thread-safety: a FieldSet is immutable once built; decode and encode with
// it from any thread.
#ifndef BASE_JSON_RECORD_H_
#define BASE_JSON_RECORD_H_

#include <cassert>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "base/json/number.h"
#include "base/json/parse.h"
#include "base/json/quote.h"
#include "base/json/write.h"

namespace base {

struct DecodeOptions {
  // Refuse keys that name no field of their record.
  bool refuse_unknown = false;
  // The form of numbers stored into nlohmann::json members.
  Numbers numbers = Numbers::kNative;
};

// Carries the options and the field being decoded, for error messages.
class DecodeContext {
 public:
  explicit DecodeContext(const DecodeOptions& options) : options_(options) {}

  const DecodeOptions& options() const { return options_; }

  // Whether the document being decoded is the decoder's own, thrown away
  // once decoded (DecodeJSON's): a codec of a large generic value may then
  // move it out of the document instead of copying it. Such a codec reads
  // that value once only.
  bool document_owned() const { return document_owned_; }
  void set_document_owned() { document_owned_ = true; }

  // Brackets the decoding of a field's value.
  // REQUIRES: name outlives the decode (a FieldSet's names do).
  void Enter(std::string_view name) { path_.push_back(name); }
  void Leave() { path_.pop_back(); }

  // `json: cannot decode <what v is> into field <path> of type <type>`.
  Error TypeError(const nlohmann::json& v, std::string_view type) const;
  // `json: unknown field "<key>"`.
  Error UnknownField(std::string_view key) const;

 private:
  DecodeOptions options_;
  bool document_owned_ = false;
  std::vector<std::string_view> path_;
};

// How values of type T are decoded, encoded and judged empty. Specialised
// below for every supported type; the primary template is left undefined so
// that an unsupported member type fails to compile.
//
//   static Expected<> Decode(const nlohmann::json& v, T& out, DecodeContext& ctx);
//   static nlohmann::json Encode(const T& v);
//   static void Write(const T& v, std::string& out);  // appends v's JSON text
//   static bool IsEmpty(const T& v);
template <class T>
struct JSONCodec;

template <class T>
concept JSONRecord = requires {
  { T::JSONFields() } -> std::same_as<const FieldSet<T>&>;
};

enum FieldOption { kAlwaysWrite, kOmitEmpty };

namespace json_internal {
// A string as a JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string Quote(std::string_view text);
// The member of object that names the field: the exact key, or else the
// first key (in key order) equal to name ignoring ASCII case.
const nlohmann::json* FindField(const nlohmann::json& object, std::string_view name);
bool EqualFoldASCII(std::string_view a, std::string_view b);
}  // namespace json_internal

// One entry of a FieldSet: a JSON key bound to a data member.
template <class T>
class Field {
 public:
  template <class M>
  Field(std::string name, M T::*member, FieldOption option = kAlwaysWrite)
      : name_(std::move(name)),
        quoted_name_(json_internal::Quote(name_)),
        omit_empty_(option == kOmitEmpty),
        decode_([member](const nlohmann::json& v, T& out, DecodeContext& ctx) {
          return JSONCodec<M>::Decode(v, out.*member, ctx);
        }),
        encode_([member](const T& in) { return JSONCodec<M>::Encode(in.*member); }),
        write_([member](const T& in, std::string& out) { JSONCodec<M>::Write(in.*member, out); }),
        is_empty_([member](const T& in) { return JSONCodec<M>::IsEmpty(in.*member); }) {}

  const std::string& name() const { return name_; }
  bool omit_empty() const { return omit_empty_; }
  Expected<> Decode(const nlohmann::json& v, T& out, DecodeContext& ctx) const {
    return decode_(v, out, ctx);
  }
  nlohmann::json Encode(const T& in) const { return encode_(in); }
  // Appends "name":value.
  void Write(const T& in, std::string& out) const {
    out += quoted_name_;
    out += ':';
    write_(in, out);
  }
  bool IsEmpty(const T& in) const { return is_empty_(in); }

 private:
  std::string name_;
  std::string quoted_name_;
  bool omit_empty_;
  std::function<Expected<>(const nlohmann::json&, T&, DecodeContext&)> decode_;
  std::function<nlohmann::json(const T&)> encode_;
  std::function<void(const T&, std::string&)> write_;
  std::function<bool(const T&)> is_empty_;
};

// The fields of record T, in the order they are written.
template <class T>
class FieldSet {
 public:
  // REQUIRES: no two names are equal ignoring ASCII case; a key could not
  // tell such fields apart.
  FieldSet(std::initializer_list<Field<T>> fields) : fields_(fields) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        assert(!json_internal::EqualFoldASCII(fields_[i].name(), fields_[j].name()));
      }
    }
  }

  Expected<> Decode(const nlohmann::json& v, T& out, DecodeContext& ctx) const {
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(ctx.TypeError(v, "object"));
    if (ctx.options().refuse_unknown) {
      for (const auto& [key, value] : v.items()) {
        if (!Names(key)) return Fail(ctx.UnknownField(key));
      }
    }
    for (const Field<T>& field : fields_) {
      const nlohmann::json* value = json_internal::FindField(v, field.name());
      if (value == nullptr) continue;
      ctx.Enter(field.name());
      auto decoded = field.Decode(*value, out, ctx);
      ctx.Leave();
      if (!decoded) return decoded;
    }
    return {};
  }

  nlohmann::json Encode(const T& in) const {
    nlohmann::json out = nlohmann::json::object();
    for (const Field<T>& field : fields_) {
      if (field.omit_empty() && field.IsEmpty(in)) continue;
      out[field.name()] = field.Encode(in);
    }
    return out;
  }

  void Write(const T& in, std::string& out) const {
    out += '{';
    bool first = true;
    for (const Field<T>& field : fields_) {
      if (field.omit_empty() && field.IsEmpty(in)) continue;
      if (!first) out += ',';
      first = false;
      field.Write(in, out);
    }
    out += '}';
  }

  // The fields' names, in order.
  std::vector<std::string_view> FieldNames() const {
    std::vector<std::string_view> names;
    names.reserve(fields_.size());
    for (const Field<T>& field : fields_) names.push_back(field.name());
    return names;
  }

 private:
  bool Names(std::string_view key) const {
    for (const Field<T>& field : fields_) {
      if (json_internal::EqualFoldASCII(key, field.name())) return true;
    }
    return false;
  }

  std::vector<Field<T>> fields_;
};

// Decodes v into out; see the top of this file for the rules.
template <class T>
Expected<> DecodeValue(const nlohmann::json& v, T& out, const DecodeOptions& options = {}) {
  DecodeContext ctx(options);
  return JSONCodec<T>::Decode(v, out, ctx);
}

// Parses text holding exactly one document (see ParseJSON) and decodes it
// into a value-initialised T.
template <class T>
Expected<T> DecodeJSON(std::string_view text, const DecodeOptions& options = {}) {
  // Numbers stay text until a field says what they are, so that an int64
  // field gets the literal's exact value.
  auto doc = ParseJSON(text, {.numbers = Numbers::kText});
  if (!doc) return Fail(doc.error());
  T out{};
  DecodeContext ctx(options);
  ctx.set_document_owned();
  if (auto decoded = JSONCodec<T>::Decode(*doc, out, ctx); !decoded) return Fail(decoded.error());
  return out;
}

template <class T>
nlohmann::json EncodeValue(const T& v) {
  return JSONCodec<T>::Encode(v);
}

// Compact JSON text of v, records with their fields in list order.
template <class T>
std::string EncodeJSON(const T& v) {
  std::string out;
  JSONCodec<T>::Write(v, out);
  return out;
}

// ---------------------------------------------------------------------------
// Codecs.

template <>
struct JSONCodec<std::string> {
  static Expected<> Decode(const nlohmann::json& v, std::string& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail(ctx.TypeError(v, "string"));
    out = v.get_ref<const std::string&>();
    return {};
  }
  static nlohmann::json Encode(const std::string& v) { return v; }
  static void Write(const std::string& v, std::string& out) { AppendQuoted(v, out); }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <>
struct JSONCodec<bool> {
  static Expected<> Decode(const nlohmann::json& v, bool& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Fail(ctx.TypeError(v, "bool"));
    out = v.get<bool>();
    return {};
  }
  static nlohmann::json Encode(bool v) { return v; }
  static void Write(bool v, std::string& out) { out += v ? "true" : "false"; }
  static bool IsEmpty(bool v) { return !v; }
};

template <class I>
requires std::integral<I> &&(!std::same_as<I, bool>)struct JSONCodec<I> {
  static Expected<> Decode(const nlohmann::json& v, I& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if constexpr (std::is_signed_v<I>) {
      std::optional<std::int64_t> value = ExactInt64(v);
      if (value && std::in_range<I>(*value)) {
        out = static_cast<I>(*value);
        return {};
      }
    } else {
      std::optional<std::uint64_t> value = ExactUint64(v);
      if (value && std::in_range<I>(*value)) {
        out = static_cast<I>(*value);
        return {};
      }
    }
    return Fail(ctx.TypeError(v, TypeName()));
  }
  static nlohmann::json Encode(I v) {
    if constexpr (std::is_signed_v<I>) {
      return static_cast<std::int64_t>(v);
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }
  static void Write(I v, std::string& out) { out += std::to_string(v); }
  static bool IsEmpty(I v) { return v == 0; }

 private:
  static std::string TypeName() {
    return (std::is_signed_v<I> ? "int" : "uint") + std::to_string(8 * sizeof(I));
  }
};

template <std::floating_point F>
struct JSONCodec<F> {
  static Expected<> Decode(const nlohmann::json& v, F& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    std::optional<double> value = NumberValue(v);
    // Narrowing a double beyond the target's range is undefined behaviour.
    if (!value || !std::isfinite(*value) ||
        std::abs(*value) > static_cast<double>(std::numeric_limits<F>::max())) {
      return Fail(ctx.TypeError(v, std::is_same_v<F, float> ? "float" : "double"));
    }
    out = static_cast<F>(*value);
    return {};
  }
  static nlohmann::json Encode(F v) { return static_cast<double>(v); }
  static void Write(F v, std::string& out) { out += ToJSON(Encode(v)); }
  static bool IsEmpty(F v) { return v == 0; }
};

// Any JSON value, kept as it is (a map of any values, a raw document).
template <>
struct JSONCodec<nlohmann::json> {
  static Expected<> Decode(const nlohmann::json& v, nlohmann::json& out, DecodeContext& ctx) {
    out = v;
    ConvertNumbers(out, ctx.options().numbers);
    return {};
  }
  static nlohmann::json Encode(const nlohmann::json& v) { return v; }
  static void Write(const nlohmann::json& v, std::string& out) { out += ToJSON(v); }
  static bool IsEmpty(const nlohmann::json& v) {
    return v.is_null() || (v.is_structured() && v.empty());
  }
};

template <class T>
struct JSONCodec<std::vector<T>> {
  static Expected<> Decode(const nlohmann::json& v, std::vector<T>& out, DecodeContext& ctx) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(ctx.TypeError(v, "array"));
    out.reserve(v.size());
    for (const nlohmann::json& item : v) {
      T value{};
      if (auto decoded = JSONCodec<T>::Decode(item, value, ctx); !decoded) return decoded;
      out.push_back(std::move(value));
    }
    return {};
  }
  // An empty vector is a list that was never set.
  static nlohmann::json Encode(const std::vector<T>& v) {
    return v.empty() ? nlohmann::json() : EncodeEvenIfEmpty(v);
  }
  static nlohmann::json EncodeEvenIfEmpty(const std::vector<T>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (const T& item : v) out.push_back(JSONCodec<T>::Encode(item));
    return out;
  }
  static void Write(const std::vector<T>& v, std::string& out) {
    if (v.empty()) {
      out += "null";
    } else {
      WriteEvenIfEmpty(v, out);
    }
  }
  static void WriteEvenIfEmpty(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      JSONCodec<T>::Write(v[i], out);
    }
    out += ']';
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct JSONCodec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static Expected<> Decode(const nlohmann::json& v, Map& out, DecodeContext& ctx) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(ctx.TypeError(v, "object"));
    for (const auto& [key, item] : v.items()) {
      T value{};
      if (auto decoded = JSONCodec<T>::Decode(item, value, ctx); !decoded) return decoded;
      out.emplace(key, std::move(value));
    }
    return {};
  }
  // An empty map is a map that was never set.
  static nlohmann::json Encode(const Map& v) {
    return v.empty() ? nlohmann::json() : EncodeEvenIfEmpty(v);
  }
  static nlohmann::json EncodeEvenIfEmpty(const Map& v) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : v) out[key] = JSONCodec<T>::Encode(item);
    return out;
  }
  static void Write(const Map& v, std::string& out) {
    if (v.empty()) {
      out += "null";
    } else {
      WriteEvenIfEmpty(v, out);
    }
  }
  static void WriteEvenIfEmpty(const Map& v, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(key, out);
      out += ':';
      JSONCodec<T>::Write(item, out);
    }
    out += '}';
  }
  static bool IsEmpty(const Map& v) { return v.empty(); }
};

template <class T>
struct JSONCodec<std::optional<T>> {
  static Expected<> Decode(const nlohmann::json& v, std::optional<T>& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return JSONCodec<T>::Decode(v, *out, ctx);
  }
  static nlohmann::json Encode(const std::optional<T>& v) {
    if (!v) return nullptr;
    // A set list or map is written even when it holds nothing.
    if constexpr (requires { JSONCodec<T>::EncodeEvenIfEmpty(*v); }) {
      return JSONCodec<T>::EncodeEvenIfEmpty(*v);
    } else {
      return JSONCodec<T>::Encode(*v);
    }
  }
  static void Write(const std::optional<T>& v, std::string& out) {
    if (!v) {
      out += "null";
    } else if constexpr (requires { JSONCodec<T>::WriteEvenIfEmpty(*v, out); }) {
      JSONCodec<T>::WriteEvenIfEmpty(*v, out);
    } else {
      JSONCodec<T>::Write(*v, out);
    }
  }
  static bool IsEmpty(const std::optional<T>& v) { return !v; }
};

template <JSONRecord T>
struct JSONCodec<T> {
  static Expected<> Decode(const nlohmann::json& v, T& out, DecodeContext& ctx) {
    return T::JSONFields().Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const T& v) { return T::JSONFields().Encode(v); }
  static void Write(const T& v, std::string& out) { T::JSONFields().Write(v, out); }
  static bool IsEmpty(const T&) { return false; }
};

}  // namespace base

#endif  // BASE_JSON_RECORD_H_
