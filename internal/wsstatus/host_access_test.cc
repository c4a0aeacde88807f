/*
 * The marker searches are checked on plain messages and again through a whole object, so that the
 * two routes must agree. A second test makes sure that markers count only when they are the text
 * of the right condition.
 */
#include "internal/wsstatus/host_access.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

TEST(HostAccessOrgLimitTest, ReadsTheMarkersOfTheCondition) {
  EXPECT_EQ(HostAccessOrgLimit(nullptr), OrgLimit{});
  EXPECT_EQ(HostAccessLimitedMessage(nullptr), "");
  struct Case {
    std::string message;
    std::string mounts;
    bool interop;
  };
  // Position in the message does not decide: with "none" written before "readOnly" the answer is
  // still "readOnly", which is searched for first. Changed case, a missing space or missing
  // parentheses each defeat the match.
  const std::vector<Case> cases = {
      {"limited by policy (mounts: readOnly) (interop: deny)", "readOnly", true},
      {"limited by policy (mounts: none)", "none", false},
      {"(interop: deny)", "", true},
      {"(mounts: none) then (mounts: readOnly)", "readOnly", false},
      {"(mounts: readonly) (interop: Deny)", "", false},
      {"(mounts:none) (interop:deny)", "", false},
      {"mounts: none", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(HostAccessCappedMounts(c.message), c.mounts);
    EXPECT_EQ(HostAccessCappedInterop(c.message), c.interop);
    // Entries that are not objects are skipped on the way to the condition.
    api::Object obj;
    // Built from values and not from JSON text, so the message needs no escaping.
    obj.Status = {{"conditions", nlohmann::json::array({"HostAccessLimitedByOrg",
                                                        {{"type", "HostAccessLimitedByOrg"},
                                                         {"status", "True"},
                                                         {"message", c.message}}})}};
    EXPECT_EQ(HostAccessLimitedMessage(&obj), c.message);
    // Any non-empty mounts word counts as a limit on drives, so "readOnly" and "none" give the
    // same result here.
    EXPECT_EQ(HostAccessOrgLimit(&obj),
              (OrgLimit{.Drives = !c.mounts.empty(), .Programs = c.interop}));
  }
}

// Two near misses: valid markers under another condition type, and the right type with an array
// where the message text should be.
TEST(HostAccessOrgLimitTest, NoConditionNoLimit) {
  const api::Object obj = Ws(R"j({"status":{"conditions":[
      {"type":"Available","message":"(mounts: none) (interop: deny)"},
      {"type":"HostAccessLimitedByOrg","message":["(interop: deny)"]}]}})j");
  EXPECT_EQ(HostAccessOrgLimit(&obj), OrgLimit{});
}

}  // namespace
}  // namespace qm::wsstatus
