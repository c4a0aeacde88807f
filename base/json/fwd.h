// Forward declarations for headers that only name JSON types.
//
// A header that declares a record with its own field list, or a function
// taking or returning a document, includes this instead of the full
// nlohmann/json.hpp, so that the heavy header stays in the .cc files:
//
//   #include "base/json/fwd.h"
//
//   struct OwnerReference {
//     std::string Name;
//     static const base::FieldSet<OwnerReference>& JSONFields();
//   };
//   base::Expected<nlohmann::json> ReadPreferences(const std::string& path);
#ifndef BASE_JSON_FWD_H_
#define BASE_JSON_FWD_H_

#include <nlohmann/json_fwd.hpp>

namespace base {

template <class T>
class FieldSet;

}  // namespace base

#endif  // BASE_JSON_FWD_H_
