/*
 * Turns one page message into an Envelope, or into a fixed refusal sentence with whatever of fn
 * and id was read before the fault. decodeEnvelope parses the text, checks that it is an object,
 * then reads fn, id and args in that order through member, so a later refusal can carry the
 * earlier values. loggedName works apart from decoding and prepares a call name for a log line.
 */
#include "desktop/internal/bridge/envelope.h"

#include <cctype>

#include "base/gotext/quote.h"
#include "base/json/number.h"
#include "base/json/parse.h"

namespace qm::bridge {

namespace {

// Longest name written into a log line as it is; page-call names are far
// shorter.
constexpr std::size_t kLoggedNameMax = base::kQuoteCutMax;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The member named key: the exact key, else the first key equal to it
// ignoring case.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  // The exact look-up runs first so that {"FN":"b","fn":"a"} yields "a" wherever the two keys
  // stand in the object's order.
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::unexpected<EnvelopeError> refuse(std::string sentence, std::optional<std::string> fn = {},
                                      std::optional<std::int64_t> id = {}) {
  return std::unexpected(EnvelopeError{base::Error(std::move(sentence)), std::move(fn), id});
}

}  // namespace

std::expected<Envelope, EnvelopeError> decodeEnvelope(std::string_view payload) {
  // The parser's own messages may quote payload bytes; only our sentences
  // leave this function.
  auto doc = base::ParseJSON(payload, {.numbers = base::Numbers::kText});
  if (!doc) return refuse("the envelope is not one JSON value");
  if (!doc->is_object()) return refuse("the envelope is not a JSON object");

  Envelope env;
  std::optional<std::string> fn;
  std::optional<std::int64_t> id;
  // A null member counts as absent and leaves the Envelope's default. fn comes first so that a bad
  // id or args is still reported with the call's name.
  if (const nlohmann::json* v = member(*doc, "fn"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return refuse("the envelope's fn is not a string");
    fn = v->get<std::string>();
    env.Fn = *fn;
  }
  if (const nlohmann::json* v = member(*doc, "id"); v != nullptr && !v->is_null()) {
    // Numbers were parsed as text, so an id above 2^53 stays exact; 1.5 and 1e3 are refused here.
    id = base::ExactInt64(*v);
    if (!id) return refuse("the envelope's id is not an integer", fn);
    env.ID = *id;
  }
  if (const nlohmann::json* v = member(*doc, "args"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return refuse("the envelope's args is not a list", fn, id);
    env.Args = bridge::Args(std::move(*v));
  }
  return env;
}

std::string loggedName(std::string_view fn) {
  // An empty name is not plain: it is logged as a visible pair of quotes instead of a gap.
  bool plain = !fn.empty() && fn.size() <= kLoggedNameMax;
  for (char c : fn) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') {
      plain = false;
    }
  }
  if (plain) return std::string(fn);
  return base::QuoteCut(fn, kLoggedNameMax);
}

}  // namespace qm::bridge
