/*
 * Tables of JSON workstations pin down the words and tints a screen shows. The first test covers
 * label and reason, the second the tint, and the third the card status, where a request under way
 * takes precedence over both. Each test tries a null object first, then turns its table rows into
 * objects with Ws and compares whole results. Expected words are spelled out here, so a change of
 * label, reason or tint has to be made in these tables too.
 */
#include "internal/wsstatus/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

// A running workstation whose status.conditions holds the given entries.
std::string Running(const std::string& conditions) {
  // The argument is pasted between the array brackets as raw JSON, so it may be empty, one entry
  // or several separated by commas; Running("") gives an empty conditions array.
  return R"({"status":{"phase":"Running","conditions":[)" + conditions + "]}}";
}

// A null object and a missing, empty or non-string phase must both come out as an empty status,
// not as an error.
TEST(WorkstationDisplayStatusTest, RunningWorkstationsShowTheirAvailableCondition) {
  EXPECT_EQ(WorkstationDisplayStatus(nullptr), DisplayStatus{});
  struct Case {
    std::string object;
    DisplayStatus want;
  };
  // Status is decided before reason: "True" gives "Ready" even with the reason "Whatever", and an
  // entry without a status leaves ("Running", "") although its reason is a known one. With "False"
  // or "Unknown" the reason picks the label; a missing reason falls back to "Configuring", and an
  // unlisted one such as "DiskPressure" serves as its own label. A boolean true is not the text
  // "True", so that entry reads as having no status.
  const std::vector<Case> cases = {
      {Running(""), {"Running", ""}},
      {Running(R"({"type":"Available","status":"True","reason":"Whatever"})"), {"Ready", "Ready"}},
      {Running(R"({"type":"Available","reason":"ToolsInstalling"})"), {"Running", ""}},
      {Running(R"({"type":"Available","status":"False","reason":"Configuring"})"),
       {"Configuring", "Configuring"}},
      {Running(R"({"type":"Available","status":"False","reason":"ToolsInstalling"})"),
       {"Installing tools", "ToolsInstalling"}},
      {Running(R"({"type":"Available","status":"Unknown","reason":"CredentialPending"})"),
       {"Waiting for credentials", "CredentialPending"}},
      {Running(R"({"type":"Available","status":"False","reason":"CredentialNotInstalled"})"),
       {"Credentials not installed", "CredentialNotInstalled"}},
      {Running(R"({"type":"Available","status":"False","reason":"ProviderUnavailable"})"),
       {"Provider unavailable", "ProviderUnavailable"}},
      {Running(R"({"type":"Available","status":"False"})"), {"Configuring", "Configuring"}},
      {Running(R"({"type":"Available","status":"False","reason":"DiskPressure"})"),
       {"DiskPressure", "DiskPressure"}},
      // Reasons are matched exactly.
      {Running(R"({"type":"Available","status":"False","reason":"configuring"})"),
       {"configuring", "configuring"}},
      // Only the first Available condition counts; non-objects are skipped.
      {Running(R"(1,"Available",{"type":"Available","status":"True"},
                 {"type":"Available","status":"False","reason":"Configuring"})"),
       {"Ready", "Ready"}},
      {Running(R"({"type":"Available","status":true,"reason":["Configuring"]})"), {"Running", ""}},
      // Other phases show themselves.
      {R"({"status":{"phase":"Stopped","conditions":[{"type":"Available","status":"True"}]}})",
       {"Stopped", "Stopped"}},
      {R"({"status":{"phase":"running"}})", {"running", "running"}},
      {R"({"spec":{"stopped":true},"status":{"phase":"Provisioning"}})",
       {"Provisioning", "Provisioning"}},
      {R"({"status":{"phase":""}})", {}},
      {R"({"status":{"phase":["Running"]}})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(c.object);
    // The JSON text is streamed into the failure message because the rows have no names of their
    // own.
    EXPECT_EQ(WorkstationDisplayStatus(&obj), c.want) << c.object;
  }
}

// The tint must not depend on the condition's reason: "Odd" is unlisted and still gives
// "transitive", because the status alone is not "True".
TEST(WorkstationStatusTintTest, TintsTheRawPhase) {
  EXPECT_EQ(WorkstationStatusTint(nullptr), "stopped");
  struct Case {
    std::string object;
    std::string want;
  };
  // A running workstation without an Available condition keeps the "running" tint; a condition
  // that is present with "False" or "Unknown" turns it "transitive". Phases are matched exactly,
  // so "failed" misses the "Failed" rule and falls to "stopped", and so does "Deleting", which is
  // a control phase and not in the tint table.
  const std::vector<Case> cases = {
      {Running(""), "running"},
      {Running(R"({"type":"Available","status":"True"})"), "running"},
      {Running(R"({"type":"Available","status":"False","reason":"Odd"})"), "transitive"},
      {Running(R"({"type":"Available","status":"Unknown"})"), "transitive"},
      {R"({"status":{"phase":"Failed"}})", "error"},
      {R"({"status":{"phase":"Stopped"}})", "stopped"},
      {R"({"status":{"phase":"Pending"}})", "transitive"},
      {R"({"status":{"phase":"Provisioning"}})", "transitive"},
      {R"({"status":{"phase":"PostInstall"}})", "transitive"},
      {R"({"status":{"phase":"Starting"}})", "transitive"},
      {R"({"status":{"phase":"Stopping"}})", "transitive"},
      {R"({"status":{"phase":"Terminating"}})", "transitive"},
      {R"({"status":{"phase":"Reconfiguring"}})", "transitive"},
      // The raw phase, not the control phase: a stop asked of a running
      // workstation is still tinted as running.
      {R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", "running"},
      {R"({"status":{"phase":"failed"}})", "stopped"},
      {R"({"status":{"phase":"running"}})", "stopped"},
      {R"({"status":{"phase":"Deleting"}})", "stopped"},
      {R"({})", "stopped"},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(c.object);
    EXPECT_EQ(WorkstationStatusTint(&obj), c.want) << c.object;
  }
}

// Precedence is what matters here: the same running object that shows "Ready" or "Running"
// elsewhere must show the deletion or stop once one is asked for.
TEST(WorkstationCardStatusTest, ShowsRequestsUnderWayUntilTheControllerCatchesUp) {
  // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma in the initializer would otherwise split the macro's arguments.
  EXPECT_EQ(WorkstationCardStatus(nullptr), (CardStatus{"Unknown", "stopped"}));
  // A bare member without outer braces, so that each row can add a status after it or close the
  // object at once.
  const std::string deleted = R"("metadata":{"deletionTimestamp":"2024-03-01T10:00:00Z"})";
  struct Case {
    std::string object;
    CardStatus want;
  };
  // With a deletion time set, "Running" and a missing phase both show "Deleting", but a published
  // "Terminating" is shown as it is. The "Starting" row has no spec, which counts as not stopped,
  // and generation 2 is above the observed 1; the plain "Stopped" row has no generation, so no
  // start is pending.
  const std::vector<Case> cases = {
      {"{" + deleted + R"(,"status":{"phase":"Running"}})", {"Deleting", "transitive"}},
      {"{" + deleted + "}", {"Deleting", "transitive"}},
      {"{" + deleted + R"(,"status":{"phase":"Terminating"}})", {"Terminating", "transitive"}},
      {R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", {"Stopping", "transitive"}},
      {R"({"metadata":{"generation":2},"status":{"phase":"Stopped","observedGeneration":1}})",
       {"Starting", "transitive"}},
      {R"({"status":{"phase":"Stopped"}})", {"Stopped", "stopped"}},
      {R"({"status":{"phase":"Failed"}})", {"Failed", "error"}},
      {Running(R"({"type":"Available","status":"True"})"), {"Ready", "running"}},
      {Running(R"({"type":"Available","status":"False","reason":"ToolsInstalling"})"),
       {"Installing tools", "transitive"}},
      // "Stopping" published by the controller is not a leading phase of
      // its own: it shows through the display status.
      {R"({"status":{"phase":"Stopping"}})", {"Stopping", "transitive"}},
      {R"({"status":{}})", {"Unknown", "stopped"}},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(c.object);
    EXPECT_EQ(WorkstationCardStatus(&obj), c.want) << c.object;
  }
}

}  // namespace
}  // namespace qm::wsstatus
