// One flag value: absent, a JSON value, or the mark of an unreadable string.
//
// Flag documents carry values of any JSON type, and a value of the wrong type
// is only noticed when a flag is evaluated against its declaration. A Value
// keeps the compact JSON text of what the document said, numbers exactly as
// written ("3.0" stays "3.0"), so that the declared type can judge it later.
// A value whose text held bytes that are not UTF-8, or an escaped surrogate
// without its partner, is kept as InvalidString(), which no type accepts.
//
//   featureflag::Value v = featureflag::Value::Bool(true);
//   v.IsTrue();                               // true
//   featureflag::Value::Int(3).JSON();        // "3"
//   featureflag::Value().has_value();         // false
//
// Thread-safety: an immutable value type; copies may be used from any thread.
#ifndef INTERNAL_FEATUREFLAG_VALUE_H_
#define INTERNAL_FEATUREFLAG_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/fwd.h"

namespace qm::featureflag {

class Value {
 public:
  // No value.
  Value() = default;

  static Value Bool(bool b);
  static Value Int(std::int64_t i);
  // REQUIRES: s is valid UTF-8.
  static Value String(std::string_view s);
  static Value InvalidString();
  // A value from a parsed document whose numbers are kept as text (see
  // lenient_json.h). JSON null is no value; a string or key anywhere inside
  // that is not valid UTF-8 makes the whole value InvalidString().
  static Value FromJSON(const nlohmann::json& v);

  // False only for no value; InvalidString() is a value that suits no type.
  bool has_value() const { return kind_ != Kind::kNone; }
  bool IsInvalidString() const { return kind_ == Kind::kInvalidString; }
  // The compact JSON text; empty for no value and for InvalidString().
  const std::string& JSON() const { return json_; }

  bool IsTrue() const { return kind_ == Kind::kJSON && json_ == "true"; }
  std::optional<bool> AsBool() const;
  // The integer a JSON number denotes exactly, when it has no fraction and
  // lies within ±(2^53 - 1): "3", "3.0" and "3e0" all read as 3.
  std::optional<std::int64_t> AsInt() const;
  // The text of a JSON string.
  std::optional<std::string> AsString() const;

  bool operator==(const Value&) const = default;

 private:
  enum class Kind { kNone, kJSON, kInvalidString };
  Value(Kind kind, std::string json) : kind_(kind), json_(std::move(json)) {}

  Kind kind_ = Kind::kNone;
  std::string json_;
};

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_VALUE_H_
