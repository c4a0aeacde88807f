/*
 * Runs the respawn decision over a table of daemon states and clock ages, with a fixed now in
 * place of the real clock so that the limits can be hit exactly.
 */
#include "desktop/internal/qm/daemon_respawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(DaemonRespawnTest, Decisions) {
  // Far enough from the zero time that even now - 1h, at 999 hours, is not mistaken for a clock
  // that has not started.
  const Time now = Time{} + 1000h;
  struct Case {
    const char* name;
    bool alive, skewed, busy, stopped_by_user;
    Time since;
    DaemonRespawnAction want;
  };
  // The 59 and 60 second pairs pin the grace limit from both sides. The last case is down and
  // skewed at once: alive decides, so the daemon is started, not restarted.
  const std::vector<Case> cases = {
      {"healthy", true, false, false, false, now - 5min, DaemonHold},
      {"busy, even when down for long", false, false, true, false, now - 5min, DaemonHold},
      {"stopped by the user", false, false, false, true, now - 5min, DaemonHold},
      {"busy and skewed", true, true, true, false, now - 5min, DaemonHold},
      {"down, no clock yet", false, false, false, false, Time{}, DaemonMarkDown},
      {"skewed, no clock yet", true, true, false, false, Time{}, DaemonMarkDown},
      {"down for 59 seconds", false, false, false, false, now - 59s, DaemonWait},
      {"down for 60 seconds", false, false, false, false, now - 60s, DaemonRespawn},
      {"skewed for 59 seconds", true, true, false, false, now - 59s, DaemonWait},
      {"skewed for 60 seconds", true, true, false, false, now - 60s, DaemonRestart},
      {"down for long", false, true, false, false, now - 1h, DaemonRespawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DaemonRespawnDecision(c.alive, c.skewed, c.busy, c.stopped_by_user, c.since, now,
                                    DaemonRespawnGrace),
              c.want);
  }
  EXPECT_EQ(DaemonRespawnGrace, 60s);
}

}  // namespace
}  // namespace qm
