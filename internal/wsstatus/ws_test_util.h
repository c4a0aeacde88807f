// Workstation fixtures for the rule tests: objects written as the JSON the
// daemon sends, decoded the way every reader decodes them.
//
//   api::Object ws = Ws(R"({"spec":{"stopped":true},"status":{"phase":"Running"}})");
//   api::Object mine = Owned(ws, "user:alice");
#ifndef INTERNAL_WSSTATUS_WS_TEST_UTIL_H_
#define INTERNAL_WSSTATUS_WS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/api/domain.h"
#include "pkg/api/object.h"

namespace qm::wsstatus {

inline api::Object Ws(std::string_view json) {
  api::Object obj;
  const base::Expected<> decoded = api::DecodeObject(json, &obj);
  EXPECT_TRUE(decoded.has_value()) << json << ": " << decoded.error().Text();
  return obj;
}

// obj with the owner annotation set to owner.
inline api::Object Owned(api::Object obj, const std::string& owner) {
  obj.Metadata.Annotations[api::DomainKey("subject")] = owner;
  return obj;
}

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_WS_TEST_UTIL_H_
