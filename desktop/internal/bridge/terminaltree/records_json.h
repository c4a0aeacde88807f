// The JSON codecs of the drawn records whose fields follow those of another
// record (Row after the daemon's row, StripPane after the listed pane). For
// .cc files only: it brings in the JSON library.
//
//   std::string json = base::EncodeJSON(std::vector<terminaltree::Row>{row});
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_JSON_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_JSON_H_

#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaltree/records.h"

namespace qm::terminaltree::json_internal {

// Derived's document: every field of Base (Base::JSONFields), then the
// fields Derived adds (Derived::ExtraJSONFields), in one object.
template <class Derived, class Base>
struct ExtendedCodec {
  static base::Expected<> Decode(const nlohmann::json& v, Derived& out, base::DecodeContext& ctx) {
    if (auto decoded = Base::JSONFields().Decode(v, static_cast<Base&>(out), ctx); !decoded) {
      return decoded;
    }
    return Derived::ExtraJSONFields().Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const Derived& v) {
    nlohmann::json out = Base::JSONFields().Encode(static_cast<const Base&>(v));
    const nlohmann::json extra = Derived::ExtraJSONFields().Encode(v);
    out.update(extra);
    return out;
  }
  static void Write(const Derived& v, std::string& out) {
    Base::JSONFields().Write(static_cast<const Base&>(v), out);
    std::string extra;
    Derived::ExtraJSONFields().Write(v, extra);
    if (extra.size() <= 2) return;  // "{}"
    out.pop_back();                 // the base's closing brace
    if (out.back() != '{') out += ',';
    out.append(extra, 1, std::string::npos);
  }
  static bool IsEmpty(const Derived&) { return false; }
};

}  // namespace qm::terminaltree::json_internal

namespace base {

template <>
struct JSONCodec<qm::terminaltree::Row>
    : qm::terminaltree::json_internal::ExtendedCodec<qm::terminaltree::Row,
                                                     qm::api::TerminalTreeRow> {};

template <>
struct JSONCodec<qm::terminaltree::StripPane>
    : qm::terminaltree::json_internal::ExtendedCodec<qm::terminaltree::StripPane,
                                                     qm::TerminalPane> {};

template <>
struct JSONCodec<qm::terminaltree::StripPanes> {
  using Base = JSONCodec<std::vector<qm::terminaltree::StripPane>>;
  static Expected<> Decode(const nlohmann::json& v, qm::terminaltree::StripPanes& out,
                           DecodeContext& ctx) {
    return Base::Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const qm::terminaltree::StripPanes& v) {
    return Base::EncodeEvenIfEmpty(v);
  }
  static void Write(const qm::terminaltree::StripPanes& v, std::string& out) {
    Base::WriteEvenIfEmpty(v, out);
  }
  static bool IsEmpty(const qm::terminaltree::StripPanes&) { return false; }
};

}  // namespace base

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_JSON_H_
