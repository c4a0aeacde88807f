// The written form of the Ports page state: the document's own keys, then
// the keys of the binding reads, in one object.
#include <nlohmann/json.hpp>

#include "base/json/non_null_codec.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/state.h"

namespace base {

Expected<> JSONCodec<qm::bridge::Bindings>::Decode(const nlohmann::json& v,
                                                   qm::bridge::Bindings& out, DecodeContext& ctx) {
  if (auto page = JSONCodec<qm::bindings::Page>::Decode(v, out.Page, ctx); !page) return page;
  if (!v.is_object()) return {};
  const auto member = [&](const char* key, auto& field) -> Expected<> {
    const nlohmann::json* value = json_internal::FindField(v, key);
    if (value == nullptr) return {};
    return JSONCodec<std::remove_reference_t<decltype(field)>>::Decode(*value, field, ctx);
  };
  for (auto step : {member("open", out.Open), member("loaded", out.Loaded),
                    member("errorTitle", out.ErrorTitle), member("error", out.Error)}) {
    if (!step) return step;
  }
  return {};
}

nlohmann::json JSONCodec<qm::bridge::Bindings>::Encode(const qm::bridge::Bindings& v) {
  nlohmann::json out = JSONCodec<qm::bindings::Page>::Encode(v.Page);
  out["open"] = v.Open;
  out["loaded"] = v.Loaded;
  if (!v.ErrorTitle.empty()) out["errorTitle"] = v.ErrorTitle;
  if (!v.Error.empty()) out["error"] = v.Error;
  return out;
}

void JSONCodec<qm::bridge::Bindings>::Write(const qm::bridge::Bindings& v, std::string& out) {
  JSONCodec<qm::bindings::Page>::Write(v.Page, out);
  // The document is an object with keys: its closing brace makes way for
  // the read keys.
  out.pop_back();
  out += ",\"open\":";
  out += v.Open ? "true" : "false";
  out += ",\"loaded\":";
  out += v.Loaded ? "true" : "false";
  if (!v.ErrorTitle.empty()) {
    out += ",\"errorTitle\":";
    JSONCodec<std::string>::Write(v.ErrorTitle, out);
  }
  if (!v.Error.empty()) {
    out += ",\"error\":";
    JSONCodec<std::string>::Write(v.Error, out);
  }
  out += '}';
}

}  // namespace base
