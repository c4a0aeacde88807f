/*
 * Runs pairs of spec and status through ReachesDeviceAnyway and compares each answer with the
 * expected one. Every pair is pasted into one JSON text and decoded by Ws, so the rows also cover
 * fields of the wrong type, which must read as if they were absent.
 */
#include "internal/wsstatus/reach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

// For qemu this status gives false; paired with lima it shows that a held provider's answer never
// depends on the condition.
constexpr char kNotReached[] =
    R"({"conditions":[{"type":"ReachesDeviceAnyway","status":"False"}]})";

TEST(ReachesDeviceAnywayTest, DependsOnTheProviderOfABoundWorkstation) {
  EXPECT_FALSE(ReachesDeviceAnyway(nullptr));
  struct Case {
    std::string spec;
    std::string status;
    bool want;
  };
  // "Lima" is expected to fail because provider names are compared byte for byte. In the row with
  // 7 and {"p":1}, the two non-strings are skipped and "provider:vz" decides, so neither the later
  // "provider:lima" nor spec.provider counts. Where requirements is a string instead of an array,
  // it yields no items and spec.provider "lima" applies.
  const std::vector<Case> cases = {
      {R"({"node":"n1","provider":"lima"})", "{}", true},
      {R"({"node":"n1","provider":"dockertest"})", "{}", true},
      {R"({"node":"n1","provider":"wsl2"})", "{}", true},
      {R"({"node":"n1","provider":"labqemu"})", "{}", true},
      {R"({"node":"n1","provider":"Lima"})", "{}", false},
      {R"({"node":"n1","provider":"vz"})", "{}", false},
      {R"({"node":"n1","provider":"gcp"})", "{}", false},
      {R"({"node":"n1"})", "{}", false},
      // qemu reaches its device unless its condition says it does not.
      {R"({"node":"n1","provider":"qemu"})", "{}", true},
      {R"({"node":"n1","provider":"qemu"})", kNotReached, false},
      {R"({"node":"n1","provider":"qemu"})",
       R"({"conditions":[{"type":"ReachesDeviceAnyway","status":"True"}]})", true},
      {R"({"node":"n1","provider":"qemu"})",
       R"({"conditions":[{"type":"ReachesDeviceAnyway","status":"false"}]})", true},
      {R"({"node":"n1","provider":"qemu"})", R"({"conditions":[{"type":"ReachesDeviceAnyway"}]})",
       true},
      // A requirement names the provider, ahead of spec.provider.
      {R"({"node":"n1","provider":"qemu","requirements":["gpu","provider:lima"]})", kNotReached,
       true},
      {R"({"node":"n1","provider":"lima","requirements":["provider:qemu"]})", kNotReached, false},
      {R"({"node":"n1","provider":"lima","requirements":[7,{"p":1},"provider:vz","provider:lima"]})",
       "{}", false},
      // The bare prefix names the empty provider.
      {R"({"node":"n1","provider":"lima","requirements":["provider:"]})", "{}", false},
      {R"({"node":"n1","provider":"lima","requirements":["Provider:qemu"]})", "{}", true},
      {R"({"node":"n1","provider":"lima","requirements":"provider:qemu"})", kNotReached, true},
      // Never without a node.
      {R"({"provider":"lima"})", "{}", false},
      {R"({"node":"","provider":"lima"})", "{}", false},
      {R"({"node":7,"provider":"lima"})", "{}", false},
  };
  for (const Case& c : cases) {
    // The fragments go in unquoted, so each must be a complete JSON value; "{}" stands for an
    // empty status.
    const api::Object obj = Ws(R"({"spec":)" + c.spec + R"(,"status":)" + c.status + "}");
    EXPECT_EQ(ReachesDeviceAnyway(&obj), c.want) << c.spec << " " << c.status;
  }
}

}  // namespace
}  // namespace qm::wsstatus
