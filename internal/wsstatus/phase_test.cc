/*
 * Two tables fix how the control phase follows the user's requests and how generations are
 * compared. The first feeds complete objects through WorkstationControlPhase, including the
 * "Starting" rows that depend on ControllerBehind; the second calls ControllerBehind directly with
 * number forms that are awkward to compare.
 */
#include "internal/wsstatus/phase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

// A member without braces, to be placed inside a metadata object.
constexpr char kDeleted[] = R"("deletionTimestamp":"2024-03-01T10:00:00Z")";

TEST(WorkstationControlPhaseTest, FollowsWhatTheUserAskedFor) {
  EXPECT_EQ(WorkstationControlPhase(nullptr), "Unknown");
  struct Case {
    std::string object;
    std::string want;
  };
  // The text "true" is not a boolean, so it does not count as a stop and the phase stays
  // "Running". Among the stopped rows, generation 3 against observed 2, or against a missing value
  // read as 0, gives "Starting", unless the spec still asks for the stop. With generation 0 the
  // answer is "Stopped" even though -5 is lower, because a generation that is not positive is
  // never behind. A phase that is not text, or a status that is not an object, reads as no phase.
  const std::vector<Case> cases = {
      {R"({"status":{"phase":"Running"}})", "Running"},
      {R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", "Stopping"},
      {R"({"spec":{"stopped":"true"},"status":{"phase":"Running"}})", "Running"},
      {R"({"metadata":{)" + std::string(kDeleted) + R"(},"status":{"phase":"Running"}})",
       "Deleting"},
      {R"({"metadata":{)" + std::string(kDeleted) + R"(}})", "Deleting"},
      // A start the controller has not taken up yet.
      {R"({"metadata":{"generation":3},"spec":{"stopped":false},
           "status":{"phase":"Stopped","observedGeneration":2}})",
       "Starting"},
      {R"({"metadata":{"generation":3},"spec":{},"status":{"phase":"Stopped"}})", "Starting"},
      {R"({"metadata":{"generation":3},"spec":{"stopped":false},
           "status":{"phase":"Stopped","observedGeneration":3}})",
       "Stopped"},
      {R"({"metadata":{"generation":0},"spec":{"stopped":false},
           "status":{"phase":"Stopped","observedGeneration":-5}})",
       "Stopped"},
      {R"({"metadata":{"generation":3},"spec":{"stopped":true},
           "status":{"phase":"Stopped","observedGeneration":2}})",
       "Stopped"},
      // Other phases pass through unchanged, whatever their case.
      {R"({"status":{"phase":"Provisioning"}})", "Provisioning"},
      {R"({"status":{"phase":"running"},"spec":{"stopped":true}})", "running"},
      {R"({"status":{"phase":"Failed"}})", "Failed"},
      {R"({"status":{"phase":""}})", "Unknown"},
      {R"({"status":{"phase":7}})", "Unknown"},
      {R"({"status":{}})", "Unknown"},
      {R"({"status":"Running"})", "Unknown"},
      {R"({})", "Unknown"},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(c.object);
    EXPECT_EQ(WorkstationControlPhase(&obj), c.want) << c.object;
  }
}

TEST(ControllerBehindTest, ReadsTheObservedGenerationOfAnyNumberForm) {
  EXPECT_FALSE(ControllerBehind(nullptr));
  struct Case {
    std::string metadata;
    std::string observed;  // JSON value, or empty for none
    bool want;
  };
  // 2.9 becomes 2 and is below 3, while 3.7 becomes 3 and is not. The thirty-digit values fit no
  // 64-bit integer, so their sign and size decide without a cast. The rows at 9223372036854775807
  // differ from their neighbour by one, which is lost when both are rounded to doubles; they fail
  // if the exact integer path is dropped.
  const std::vector<Case> cases = {
      {R"({"generation":3})", "2", true},
      {R"({"generation":3})", "3", false},
      {R"({"generation":3})", "4", false},
      {R"({"generation":3})", "", true},
      {R"({"generation":3})", "null", true},
      {R"({"generation":3})", R"("3")", true},  // text is not a number
      {R"({"generation":3})", "true", true},
      {R"({"generation":3})", "2.9", true},  // truncated toward zero
      {R"({"generation":3})", "3.7", false},
      {R"({"generation":3})", "3e0", false},
      {R"({"generation":3})", "-1", true},
      {R"({"generation":3})", "18446744073709551615", false},
      {R"({"generation":3})", "123456789012345678901234567890", false},
      {R"({"generation":3})", "-123456789012345678901234567890", true},
      {R"({"generation":9223372036854775807})", "9223372036854775806", true},
      {R"({"generation":9223372036854775807})", "9223372036854775807", false},
      {R"({"generation":0})", "", false},
      {R"({"generation":-1})", "-5", false},
      {R"({})", "", false},
  };
  for (const Case& c : cases) {
    // An empty string leaves the field out altogether, which is a different input from the "null"
    // row, where the field is present.
    const std::string status =
        c.observed.empty() ? "{}" : R"({"observedGeneration":)" + c.observed + "}";
    const api::Object obj = Ws(R"({"metadata":)" + c.metadata + R"(,"status":)" + status + "}");
    // Both parts are printed, since the same metadata recurs in many rows.
    EXPECT_EQ(ControllerBehind(&obj), c.want) << c.metadata << " " << c.observed;
  }
}

}  // namespace
}  // namespace qm::wsstatus
