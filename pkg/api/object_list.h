// Decoding a list answer (a JSON array of objects) into Objects, quickly.
//
// A fleet list can hold thousands of objects; parsing it into a whole
// nlohmann document first costs more than everything done with the objects
// afterwards. DecodeObjectList reads the text with simdjson and builds only
// each object's `spec` and `status` as nlohmann values, giving exactly what
// base::DecodeJSON<std::vector<Object>> gives for the same text: the same
// objects, numbers in the same form, the same errors.
//
// It gets there by taking the fast way only for what it can decode as the
// record decoder would, and handing everything else (any refusal, a key
// named in another case, a duplicated key, a number whose literal decides
// its form, FeatureFlag objects, deep nesting) to the record decoder whole.
//
//   auto objects = qm::api::DecodeObjectList(base::TrimSpace(out));
//   if (!objects) return Fail(objects.error());
//
// Thread-safety: no shared state; call from any thread.
#ifndef PKG_API_OBJECT_LIST_H_
#define PKG_API_OBJECT_LIST_H_

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pkg/api/object.h"

namespace qm::api {

// The objects of a JSON array of objects, exactly as
// base::DecodeJSON<std::vector<Object>>(text) decodes them.
base::Expected<std::vector<Object>> DecodeObjectList(std::string_view text);

// The fast way alone: the objects, or nullopt when text is not one it takes
// (then only the record decoder can say what it holds). Exposed for the
// tests that hold both ways to the same answers.
std::optional<std::vector<Object>> DecodeObjectListFast(std::string_view text);

}  // namespace qm::api

#endif  // PKG_API_OBJECT_LIST_H_
