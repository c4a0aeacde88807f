// How RawJSON members take part in record field lists (base/json/record.h).
// Include from .cc files that declare field lists holding RawJSON.
#ifndef DESKTOP_INTERNAL_BRIDGE_RAW_JSON_CODEC_H_
#define DESKTOP_INTERNAL_BRIDGE_RAW_JSON_CODEC_H_

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/raw_json.h"

namespace base {

template <>
struct JSONCodec<qm::bridge::RawJSON> {
  static Expected<> Decode(const nlohmann::json& v, qm::bridge::RawJSON& out, DecodeContext&) {
    out.Text = v.is_null() ? std::string() : ToJSON(v);
    return {};
  }
  static nlohmann::json Encode(const qm::bridge::RawJSON& v) {
    if (v.Text.empty()) return nullptr;
    auto doc = ParseJSON(v.Text, {.numbers = Numbers::kText});
    return doc ? std::move(*doc) : nlohmann::json();
  }
  static void Write(const qm::bridge::RawJSON& v, std::string& out) {
    out += v.Text.empty() ? std::string_view("null") : std::string_view(v.Text);
  }
  static bool IsEmpty(const qm::bridge::RawJSON& v) { return v.IsEmpty(); }
};

}  // namespace base

#endif  // DESKTOP_INTERNAL_BRIDGE_RAW_JSON_CODEC_H_
