/*
 * Exercises the condition readers on a null object, on a list with several conditions, and on
 * orphan entries of varied shape. Objects are built from JSON text through Ws(), so malformed
 * entries can be tried as easily as good ones.
 */
#include "internal/wsstatus/condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

TEST(ConditionTest, MissingObjectReadsAsEmpty) {
  EXPECT_EQ(conditionStatusReason(nullptr, "Available"), ConditionState{});
  EXPECT_EQ(AvailableCondition(nullptr), ConditionState{});
  EXPECT_EQ(AvailableMessage(nullptr), "");
  EXPECT_EQ(DevicePlacementMessage(nullptr), "");
  EXPECT_FALSE(IsOrphaned(nullptr));
  EXPECT_EQ(WithOrphanMark(nullptr, "Ready"), "Ready");
}

TEST(ConditionTest, ReadsMessagesOfTheirOwnType) {
  // DevicePlacement stands first and has a message of its own, so a reader that took the first
  // entry instead of matching the type would fail here. "Ready" is not in the list and must read
  // as empty.
  const api::Object obj = Ws(R"({"status":{"conditions":[
      {"type":"DevicePlacement","status":"False","message":"bound to another device"},
      {"type":"Available","status":"False","reason":"Configuring","message":"installing"}]}})");
  EXPECT_EQ(AvailableCondition(&obj), (ConditionState{"False", "Configuring"}));
  EXPECT_EQ(AvailableMessage(&obj), "installing");
  EXPECT_EQ(DevicePlacementMessage(&obj), "bound to another device");
  EXPECT_EQ(conditionStatusReason(&obj, "Ready"), ConditionState{});
}

TEST(WithOrphanMarkTest, MarksOnlyOrphanedWorkstationsWithALabel) {
  struct Case {
    // Raw JSON placed between the list's brackets; an empty string leaves an empty list.
    std::string orphaned;  // the Orphaned condition entry, if any
    std::string label;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"type":"Orphaned","status":"True"})", "Ready", "Ready (orphaned)"},
      {R"({"type":"Orphaned","status":"True"})", "", ""},
      {R"({"type":"Orphaned","status":"False"})", "Ready", "Ready"},
      {R"({"type":"Orphaned","status":"true"})", "Ready", "Ready"},
      {R"({"type":"Orphaned","status":true})", "Ready", "Ready"},
      {R"("Orphaned")", "Ready", "Ready"},
      {"", "Stopped", "Stopped"},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(R"({"status":{"conditions":[)" + c.orphaned + "]}}");
    EXPECT_EQ(WithOrphanMark(&obj, c.label), c.want) << c.orphaned << " " << c.label;
    // The expectation compares the entry's text, not its meaning. Even an added space in a row's
    // JSON would make this expect false, so keep the orphaned rows spelled exactly like this
    // literal.
    EXPECT_EQ(IsOrphaned(&obj), c.orphaned == R"({"type":"Orphaned","status":"True"})");
  }
}

}  // namespace
}  // namespace qm::wsstatus
