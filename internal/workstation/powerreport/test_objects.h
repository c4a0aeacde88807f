// Object fixtures for the power report tests, written as the JSON the
// daemon sends and decoded the way every reader decodes them.
//
//   api::Object ws = Obj(R"({"spec":{"stopped":true},"status":{"phase":"Stopped"}})");
#ifndef INTERNAL_WORKSTATION_POWERREPORT_TEST_OBJECTS_H_
#define INTERNAL_WORKSTATION_POWERREPORT_TEST_OBJECTS_H_

#include <gtest/gtest.h>

#include <string_view>

#include "pkg/api/object.h"

namespace qm::powerreport {

inline api::Object Obj(std::string_view json) {
  api::Object obj;
  const base::Expected<> decoded = api::DecodeObject(json, &obj);
  EXPECT_TRUE(decoded.has_value()) << json << ": " << decoded.error().Text();
  return obj;
}

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_TEST_OBJECTS_H_
