// A JSON value kept as text inside a typed document.
//
// Some fields carry a document the application shows or passes on without
// reading it (the effective configuration of a workstation). RawJSON keeps
// it as compact JSON text with every number exactly as the daemon wrote it;
// object keys come out in sorted order. Parse it when a caller needs to look
// inside:
//
//   auto effective = base::ParseJSON(resolved.Effective.Text, {.numbers = base::Numbers::kText});
//
// This header declares the JSON codec of RawJSON (see base/json/record.h).
#ifndef PKG_API_RAW_JSON_H_
#define PKG_API_RAW_JSON_H_

#include <string>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::api {

struct RawJSON {
  // Compact JSON text; empty stands for null.
  std::string Text{};

  bool operator==(const RawJSON&) const = default;
};

}  // namespace qm::api

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

template <>
struct JSONCodec<qm::api::RawJSON> {
  static Expected<> Decode(const nlohmann::json& v, qm::api::RawJSON& out, DecodeContext& ctx);
  // Text that is not one JSON value is written as null.
  static nlohmann::json Encode(const qm::api::RawJSON& v);
  static void Write(const qm::api::RawJSON& v, std::string& out);
  static bool IsEmpty(const qm::api::RawJSON& v) { return v.Text.empty(); }
};

}  // namespace base

#endif  // PKG_API_RAW_JSON_H_
