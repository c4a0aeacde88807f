/*
 * Runs WriteGateOf and DaemonSkewed over one table of statuses, so that each row pins both answers
 * for the same input, and checks that default-built values are closed. The local Status struct
 * meets the daemonVersions concept by its member names alone.
 */
#include "desktop/internal/qm/write_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// The three fields of the account status that the gate reads.
struct Status {
  struct {
    bool Running = false;
    std::string Version;
  } Daemon;
  std::string CLIVersion;
};

Status Of(bool running, std::string daemon_version, std::string cli_version) {
  Status st;
  st.Daemon.Running = running;
  st.Daemon.Version = std::move(daemon_version);
  st.CLIVersion = std::move(cli_version);
  return st;
}

TEST(WriteGateTest, OpenOnlyForTheToolsOwnRunningDaemon) {
  struct Case {
    const char* name;
    Status st;
    bool open;
    bool skewed;
  };
  const std::vector<Case> cases = {
      {"same version, running", Of(true, "1.2.3", "1.2.3"), true, false},
      {"tool version unknown", Of(true, "1.2.3", ""), false, false},
      {"daemon not running", Of(false, "1.2.3", "1.2.3"), false, false},
      {"another version", Of(true, "1.2.4", "1.2.3"), false, true},
      {"daemon version unknown", Of(true, "", "1.2.3"), false, false},
      {"both unknown", Of(true, "", ""), false, false},
      {"versions compare byte for byte", Of(true, "v1.2.3", "1.2.3"), false, true},
      {"another version, not running", Of(false, "1.2.4", "1.2.3"), false, false},
  };
  // No row expects both to be true: open needs equal versions, skewed needs different ones. Both
  // are false when a version is empty or the daemon is stopped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteGateOf(c.st).Open(), c.open);
    EXPECT_EQ(DaemonSkewed(c.st), c.skewed);
  }
}

TEST(WriteGateTest, TheZeroValueIsClosed) {
  EXPECT_FALSE(WriteGate().Open());
  EXPECT_FALSE(WriteFacts().Gate.Open());
}

}  // namespace
}  // namespace qm
