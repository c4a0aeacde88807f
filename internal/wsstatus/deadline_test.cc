/*
 * Drives the deadline verb through combinations of spec and phase, then through expiry values that
 * must silence it. The first test holds the expiry constant so that only spec and phase decide the
 * verb; the second does the reverse.
 */
#include "internal/wsstatus/deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

TEST(WorkstationDeadlineVerbTest, NamesWhatTheDeadlineEnds) {
  EXPECT_EQ(WorkstationDeadlineVerb(nullptr), "");
  struct Case {
    std::string spec;
    std::string phase;
    std::string want;
  };
  // Phase matters only for stopping: ttl "8h" with "stop" gives "Stops" while Reconfiguring and
  // nothing when Stopped, yet a deleting ttl gives "Deletes" in both Running and Stopped. Phase
  // names match by case, and a maxRunTime outside lifecycle is ignored.
  const std::vector<Case> cases = {
      {R"({"ttl":"8h"})", "Running", "Deletes"},
      {R"({"ttl":"8h"})", "Stopped", "Deletes"},
      {R"({"ttl":"8h","ttlAction":"delete"})", "Pending", "Deletes"},
      {R"({"ttl":"8h","lifecycle":{"maxRunTime":"2h"}})", "Running", "Ends"},
      {R"({"ttl":"8h","lifecycle":{"maxRunTime":"2h"}})", "Stopped", "Deletes"},
      {R"({"ttl":"8h","ttlAction":"stop"})", "Reconfiguring", "Stops"},
      {R"({"ttl":"8h","ttlAction":"stop"})", "Stopped", ""},
      {R"({"ttlAction":"stop"})", "Running", ""},
      {R"({"ttl":"8h","ttlAction":"archive"})", "Running", ""},
      {R"({"lifecycle":{"maxRunTime":"2h"}})", "Running", "Stops"},
      {R"({"lifecycle":{"maxRunTime":"2h"}})", "running", ""},
      {R"({"maxRunTime":"2h"})", "Running", ""},
      // The lifecycle's pair replaces the top-level pair as a whole.
      {R"({"ttl":"8h","lifecycle":{"ttlAction":"stop"}})", "Running", ""},
      {R"({"ttl":"8h","ttlAction":"stop","lifecycle":{"ttl":"1h"}})", "Running", "Deletes"},
      {R"({"ttl":"8h","lifecycle":{"ttl":"","ttlAction":""}})", "Running", "Deletes"},
      {R"({"ttl":"8h","lifecycle":"1h"})", "Running", "Deletes"},
      // Presence counts, not whether the value parses.
      {R"({"ttl":"soon"})", "Running", "Deletes"},
      {R"({"ttl":8})", "Running", ""},
      {R"({})", "Running", ""},
  };
  for (const Case& c : cases) {
    // The spec is inserted as raw JSON, so rows can hold wrong types such as a numeric ttl; the
    // phase is inserted inside quotes.
    const api::Object obj = Ws(R"({"spec":)" + c.spec + R"(,"status":{"phase":")" + c.phase +
                               R"(","expiresAt":"2024-03-01T10:00:00Z"}})");
    EXPECT_EQ(WorkstationDeadlineVerb(&obj), c.want) << c.spec << " " << c.phase;
  }
}

TEST(WorkstationDeadlineVerbTest, NeedsAnExpiryTime) {
  // The cases are a missing, an empty and a numeric expiry. Each fragment brings its own leading
  // comma because it follows the phase field.
  for (const std::string expires : {"", R"(,"expiresAt":"")", R"(,"expiresAt":1709287200)"}) {
    // This spec and phase would give "Ends" with a usable expiry, so an empty result can come only
    // from the expiry check.
    const api::Object obj = Ws(R"({"spec":{"ttl":"8h","lifecycle":{"maxRunTime":"2h"}},
                                  "status":{"phase":"Running")" +
                               expires + "}}");
    EXPECT_EQ(WorkstationDeadlineVerb(&obj), "") << expires;
  }
}

}  // namespace
}  // namespace qm::wsstatus
