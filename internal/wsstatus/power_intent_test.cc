/*
 * Truth tables cover the held tests and the three power-write tests, followed by a check of the
 * token's form. Each power row runs one object through the three tests together, which shows where
 * their answers differ for the same state.
 */
#include "internal/wsstatus/power_intent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

TEST(HeldTest, NeedsAvailableFalseWithAHoldingReason) {
  struct Case {
    std::string status;
    std::string reason;
    bool provider, resolve, capsule;
  };
  // Both halves must match exactly: a holding reason under "Unknown", "True" or an empty status
  // holds nothing, and neither does a reason in lower case.
  const std::vector<Case> cases = {
      {"False", "ProviderUnavailable", true, false, false},
      {"False", "StoppedResolveStuck", false, true, false},
      {"False", "CapsuleNeedsPush", false, false, true},
      {"False", "CloudPushNotAllowed", false, false, true},
      {"Unknown", "ProviderUnavailable", false, false, false},
      {"True", "CapsuleNeedsPush", false, false, false},
      {"", "StoppedResolveStuck", false, false, false},
      {"False", "providerunavailable", false, false, false},
      {"False", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.reason);
    EXPECT_EQ(RecordedProviderHeld(c.status, c.reason), c.provider);
    EXPECT_EQ(StoppedResolveHeld(c.status, c.reason), c.resolve);
    EXPECT_EQ(StoppedCapsuleDeliveryHeld(c.status, c.reason), c.capsule);
    // The combined test is compared with the expected columns, so a reason added to one group but
    // not to the combination would show up here.
    EXPECT_EQ(HeldFromStarting(c.status, c.reason), c.provider || c.resolve || c.capsule);
  }
}

TEST(PowerIntentTest, DecidesTheExtraFieldsOfAPowerWrite) {
  EXPECT_FALSE(WorkstationStartNeedsIntent(nullptr));
  EXPECT_FALSE(WorkstationStopNeedsRequest(nullptr));
  EXPECT_FALSE(WorkstationStartNeedsStopRequest(nullptr));
  struct Case {
    std::string object;
    bool startIntent;
    bool stopRequest;
    bool startStopRequest;
  };
  // The columns part ways on the stop cause. "Requested" is final, so neither request is needed;
  // "Idle" needs both; "Drained" needs one for a further stop but not for a start. A cause of 7 is
  // not text and reads as none, so with phase "Running" the stop is still pending and each column
  // is true. With stopped false and cause "Idle", the phase alone calls for the intent and the
  // cause alone for the start's request.
  const std::vector<Case> cases = {
      {R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", true, true, true},
      {R"({"spec":{"stopped":true},"status":{"phase":"Stopped"}})", true, false, false},
      {R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Requested"}})", true,
       false, false},
      {R"({"spec":{"stopped":true},"status":{"phase":"Running","stopCause":"RunLimit"}})", true,
       false, false},
      {R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Idle"}})", true, true,
       true},
      {R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"RunningCap"}})", true,
       true, true},
      {R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Drained"}})", true,
       true, false},
      {R"({"spec":{"stopped":true},"status":{"phase":"Running","stopCause":7}})", true, true, true},
      {R"({"spec":{"stopped":false},"status":{"phase":"Stopped","stopCause":"Idle"}})", true, false,
       true},
      {R"({"spec":{},"status":{"phase":"Stopping"}})", true, false, false},
      {R"({"spec":{},"status":{"phase":"Running"}})", false, false, false},
      {R"({"spec":{"stopped":"true"},"status":{"phase":"Running"}})", false, false, false},
      {R"({"status":{"phase":"stopped"}})", false, false, false},
      {R"({})", false, false, false},
      // Nothing is written to a workstation being deleted.
      {R"({"metadata":{"deletionTimestamp":"2024-03-01T10:00:00Z"},
           "spec":{"stopped":true},"status":{"phase":"Running","stopCause":"Idle"}})",
       false, false, false},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(c.object);
    // Three checks share one object, so the trace names the row once for whichever of them fails.
    SCOPED_TRACE(c.object);
    EXPECT_EQ(WorkstationStartNeedsIntent(&obj), c.startIntent);
    EXPECT_EQ(WorkstationStopNeedsRequest(&obj), c.stopRequest);
    EXPECT_EQ(WorkstationStartNeedsStopRequest(&obj), c.startStopRequest);
  }
}

// The length check fixes 16 bytes at two digits each.
TEST(NewStopRequestTest, IsFreshLowerCaseHex) {
  const std::string a = NewStopRequest();
  const std::string b = NewStopRequest();
  EXPECT_EQ(a.size(), 32u);
  // No position is found when the token has no character outside the set, so an upper-case digit
  // would fail here.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Two tokens of 128 random bits are equal with a chance of 1 in 2^128, so this does not fail by
  // accident.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qm::wsstatus
