/*
 * Converts NanoTime to and from JSON text, mapping one sentinel by hand in both directions: Decode
 * turns the year-1 text into kZeroTime, and Encode and Write share Text to turn it back.
 */
#include "pkg/api/time.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/gotext/rfc3339.h"
#include "base/json/record.h"

namespace base {
namespace {

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

std::string Text(const NanoTime& v) {
  if (v == qm::api::kZeroTime) return std::string(kZeroTimeText);
  return FormatRFC3339Nano(v);
}

}  // namespace

Expected<> JSONCodec<NanoTime>::Decode(const nlohmann::json& v, NanoTime& out, DecodeContext& ctx) {
  // Null succeeds and leaves out untouched, so a default set by the caller survives.
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(ctx.TypeError(v, "time"));
  const auto& text = v.get_ref<const std::string&>();
  // Only this exact spelling matches; "0001-01-01T00:00:00.0Z" goes on to the parser.
  if (text == kZeroTimeText) {
    out = qm::api::kZeroTime;
    return {};
  }
  auto parsed = ParseRFC3339(text);
  if (!parsed) return Fail(ctx.TypeError(v, "time").Sentence(), parsed.error());
  out = *parsed;
  return {};
}

nlohmann::json JSONCodec<NanoTime>::Encode(const NanoTime& v) { return Text(v); }

void JSONCodec<NanoTime>::Write(const NanoTime& v, std::string& out) {
  out += '"';
  out += Text(v);  // digits, "-", ":", ".", "T", "Z" and "+": nothing to escape
  out += '"';
}

}  // namespace base
