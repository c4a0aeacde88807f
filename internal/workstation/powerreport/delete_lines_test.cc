/*
 * Pins the exact wording of the delete sentences, since users copy the commands inside them. The
 * single-line builders are compared with full literals. The node-bound test then checks which
 * lines are chosen, and in what order, for each combination of pending and away.
 */
#include "internal/workstation/powerreport/delete_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::powerreport {
namespace {

TEST(DeleteOutcomeLineTest, PendingOrDone) {
  EXPECT_EQ(DeleteOutcomeLine("workstation", "dev", true), "workstation/dev is being deleted");
  EXPECT_EQ(DeleteOutcomeLine("workstation", "dev", false), "workstation/dev deleted");
  EXPECT_EQ(DeleteOutcomeLine("userauthorization", "ci", false), "userauthorization/ci deleted");
}

TEST(TwoHomesRefusalTest, NamesBothDeletes) {
  EXPECT_EQ(TwoHomesRefusal("dev", "acme"),
            "workstation/dev is held in two places: stored on this device and at acme. Run "
            "`qm workstation delete dev --to self` to delete the one on this device, or "
            "`qm workstation delete dev --to acme` to delete the one at acme");
}

TEST(NodeDeleteWayOutTest, NamesTheOriginOnlyForAControlPlane) {
  struct Case {
    std::string origin;
    std::string target;
  };
  // An empty origin and "self" must both leave the flag out; only the third row expects it, and in
  // both commands.
  const std::vector<Case> cases = {{"", ""}, {"self", ""}, {"acme", " --to acme"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(NodeDeleteWayOut("workstation/dev", "node-7", c.origin),
              "workstation/dev: if that device is not coming back, delete its node with `qm "
              "nodeinfo delete node-7" +
                  c.target +
                  "`. That removes every workstation and model endpoint bound to it. Run `qm get "
                  "nodeinfo" +
                  c.target + "` to list device registrations.");
  }
}

TEST(NodeBoundDeleteLinesTest, DependOnPendingAndAway) {
  const std::string prefix = "workstation/dev";
  const std::string away =
      "workstation/dev: its device, mac-1, is not active. The change takes effect once that "
      "device is back.";
  // Taken from the builder itself, so this test covers only when the line appears;
  // NodeDeleteWayOutTest checks its text.
  const std::string wayOut = NodeDeleteWayOut(prefix, "node-7", "acme");
  const std::string removed =
      "workstation/dev: the workstation is gone. Its machine stays on the member's device as an "
      "orphaned workstation.";
  struct Case {
    bool pending;
    bool away;
    std::vector<std::string> want;
  };
  // All four combinations of the two flags. The last two rows show that away makes no difference
  // once the delete is done.
  const std::vector<Case> cases = {
      {true, true, {away, wayOut}},
      {true, false, {}},
      {false, true, {removed}},
      {false, false, {removed}},
  };
  for (const Case& c : cases) {
    // The trace prints the flags as digits: "10" is pending and not away.
    SCOPED_TRACE(std::to_string(c.pending) + std::to_string(c.away));
    EXPECT_EQ(NodeBoundDeleteLines(prefix, "node-7", "acme", c.pending, c.away, "mac-1"), c.want);
  }
  // The table passes "mac-1" in every row, so the form without a device name is checked here.
  EXPECT_EQ(DeviceAwayLine(prefix, ""),
            "workstation/dev: its device is not active. The change takes effect once that device "
            "is back.");
}

}  // namespace
}  // namespace qm::powerreport
