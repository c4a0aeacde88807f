// JSON numbers: how parsed documents hold them, and numbers kept as text.
//
// A parse (see parse.h) or a record decode (see record.h) picks one of three
// forms for the numbers it stores in a nlohmann::json value:
//
//   Numbers::kNative  int64 or uint64 for integer literals that fit, double
//                     otherwise: exact for every id and counter.
//   Numbers::kFloat   every number takes its nearest double value, as a
//                     float64 reader of generic maps sees it. Integral values
//                     are stored as integers so that they are written back
//                     without a fraction ("2", not "2.0").
//   Numbers::kText    every number keeps its exact literal text ("1.50",
//                     "12345678901234567890123"), for values that must
//                     round-trip unchanged or be judged by how they were
//                     written.
//
// A number kept as text is a value of its own kind (nlohmann's binary kind
// with a subtype of ours, which JSON text never produces): is_number() is
// false for it, the lenient readers of read.h and the record codecs read it
// as a number, and ToJSON (write.h) writes the text back as a bare number.
// Write documents that may hold one with ToJSON, never with dump().
//
//   auto doc = base::ParseJSON(R"({"max": 1.50})", {.numbers = base::Numbers::kText});
//   base::NumberText((*doc)["max"]);  // "1.50"
//   base::ToJSON(*doc);               // {"max":1.50}
//
// Thread-safety: the functions keep no state; call them from any thread.
#ifndef BASE_JSON_NUMBER_H_
#define BASE_JSON_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"

namespace base {

enum class Numbers { kNative, kFloat, kText };

// A number kept as exactly this text. Refuses anything that is not one JSON
// number literal whose value a double can hold (no white space, no "+1",
// no "01", no "1e400").
Expected<nlohmann::json> MakeNumberText(std::string_view text);

bool IsNumberText(const nlohmann::json& v);
// A native number or a number kept as text.
bool IsAnyNumber(const nlohmann::json& v);

// The literal text of a number: the kept text of a number kept as text, the
// decimal digits of an integer, the shortest round-trip form of a double.
// nullopt for every other kind of value.
std::optional<std::string> NumberText(const nlohmann::json& v);

// Exact integer readings: the value when v is a number written as an integer
// literal (or stored as an integer) that fits the type; nullopt for
// fractions and exponents ("2.0", "1e3"), which a typed integer refuses.
std::optional<std::int64_t> ExactInt64(const nlohmann::json& v);
std::optional<std::uint64_t> ExactUint64(const nlohmann::json& v);
// The double value of any number; nullopt when v is not a number.
std::optional<double> NumberValue(const nlohmann::json& v);

// Rewrites every number inside v into the given form. Text converts to the
// native form as a parse of the same literal would.
void ConvertNumbers(nlohmann::json& v, Numbers form);

// Converts a single number; values of other kinds are returned unchanged.
nlohmann::json ConvertNumber(const nlohmann::json& v, Numbers form);

namespace json_internal {
// For the parser, whose lexer has already checked the literal.
nlohmann::json UncheckedNumberText(std::string_view literal);
}  // namespace json_internal

}  // namespace base

#endif  // BASE_JSON_NUMBER_H_
