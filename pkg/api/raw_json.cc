#include "pkg/api/raw_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"

namespace base {

Expected<> JSONCodec<qm::api::RawJSON>::Decode(const nlohmann::json& v, qm::api::RawJSON& out,
                                               DecodeContext&) {
  // Decoded documents hold their numbers as text (DecodeJSON), so ToJSON
  // writes each one as it was read. Empty text already stands for null.
  out.Text = v.is_null() ? std::string() : ToJSON(v);
  return {};
}

nlohmann::json JSONCodec<qm::api::RawJSON>::Encode(const qm::api::RawJSON& v) {
  if (v.Text.empty()) return nullptr;
  auto doc = ParseJSON(v.Text, {.numbers = Numbers::kText});
  if (!doc) return nullptr;
  return std::move(*doc);
}

void JSONCodec<qm::api::RawJSON>::Write(const qm::api::RawJSON& v, std::string& out) {
  out += ToJSON(Encode(v));
}

}  // namespace base
