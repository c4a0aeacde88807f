/*
 * Pins the sentence shown after a failed enable command and the card drawn for each Virtual
 * Machine Platform state. Both tests run a table of inputs through one call per row and name the
 * row when it fails.
 */
#include "desktop/internal/qm/local_enable.h"

#include <gtest/gtest.h>

#include "base/json/record.h"

namespace qm {
namespace {

TEST(EnableFailureTest, Sentences) {
  struct Case {
    std::string stderrText;
    std::string want;
  };
  // Only the longer command prefix is dropped; "node enable: busy" keeps its own and just gains a
  // capital and a full stop. Text already ending in a full stop gets no second one.
  const Case cases[] = {
      {"node enable-local-workstations: feature not available\n", "Feature not available."},
      {"already a sentence.\n", "Already a sentence."},
      {"node enable-local-workstations: x\n", "X."},
      {"node enable: busy\n", "Node enable: busy."},
  };
  for (const Case& c : cases) {
    Result r;
    r.ExitCode = 1;
    r.Stderr = c.stderrText;
    EXPECT_EQ(EnableFailure(r), c.want) << c.stderrText;
  }
}

TEST(FoldVMPlatformTest, CardPerState) {
  struct Case {
    std::string goos, read, enabled, err;
    std::string state, title;
  };
  // The enable result outranks the earlier read: "off" then "restartPending" asks for a restart,
  // and "off" then "on" shows no card even with an error text.
  const Case cases[] = {
      {"darwin", "off", "", "boom", "", ""},
      {"linux", "restartPending", "restartPending", "", "", ""},
      {"windows", "off", "", "Denied.", "off", "Turn on Virtual Machine Platform"},
      {"windows", "restartPending", "", "", "restartPending", "Windows runs no VMs yet"},
      {"windows", "off", "restartPending", "", "restartPending", "Restart Windows to finish"},
      {"windows", "off", "on", "Denied.", "", ""},
      {"windows", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goos + "/" + c.read + "/" + c.enabled);
    const VMPlatformStep step = FoldVMPlatform(c.goos, c.read, c.enabled, c.err);
    EXPECT_EQ(step.State, c.state);
    EXPECT_EQ(step.Title, c.title);
    // Without a state the error must vanish too, as in the darwin row with "boom".
    EXPECT_EQ(step.Error, c.state.empty() ? "" : c.err);
    if (c.state.empty()) {
      EXPECT_EQ(base::EncodeJSON(step), "{}");
    }
  }
  const VMPlatformStep restart = FoldVMPlatform("windows", "", "restartPending", "");
  EXPECT_EQ(restart.Skip, "");
  EXPECT_EQ(restart.Button, "Restart now");
  EXPECT_EQ(FoldVMPlatform("windows", "off", "", "").Skip,
            "Skip, I'll only use cloud workstations");
}

}  // namespace
}  // namespace qm
