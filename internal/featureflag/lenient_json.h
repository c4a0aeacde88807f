// Reading flag documents that may carry text JSON readers refuse.
//
// A control plane's flag document is read whole even when one of its strings
// holds bytes that are not UTF-8 or an escaped surrogate without its partner:
// such a string only spoils the value it sits in, never the document. The
// reader keeps numbers as their decimal text (base/json/number.h) and keeps a
// spoiled string's own bytes, lone surrogates written in their three-byte
// form, so that the string is still not valid UTF-8 when it is judged:
//
//   auto doc = featureflag::ParseLenientJSON(R"({"v": "\ud800", "n": 1.50})");
//   base::ValidUTF8((*doc)["v"].get_ref<const std::string&>());  // false
//   base::NumberText((*doc)["n"]);                                 // "1.50"
//
// Every other fault (bad syntax, bad escapes, raw control characters,
// nesting deeper than base::kDefaultMaxDepth, data after the document) fails
// as base::ParseJSON fails.
//
// Thread-safety: keeps no state; call from any thread.
#ifndef INTERNAL_FEATUREFLAG_LENIENT_JSON_H_
#define INTERNAL_FEATUREFLAG_LENIENT_JSON_H_

#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::featureflag {

base::Expected<nlohmann::json> ParseLenientJSON(std::string_view text);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_LENIENT_JSON_H_
