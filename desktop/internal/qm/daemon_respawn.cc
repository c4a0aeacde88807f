/*
 * Picks the keep-alive step by testing conditions in order, with the caller keeping the clock.
 */
#include "desktop/internal/qm/daemon_respawn.h"

namespace qm {

DaemonRespawnAction DaemonRespawnDecision(bool alive, bool skewed, bool busy, bool stoppedByUser,
                                          std::chrono::system_clock::time_point since,
                                          std::chrono::system_clock::time_point now,
                                          std::chrono::nanoseconds grace) {
  if ((alive && !skewed) || busy || stoppedByUser) return DaemonHold;
  // Must precede the subtraction: a zero since would look like decades of trouble and skip the
  // grace period.
  if (since == std::chrono::system_clock::time_point{}) return DaemonMarkDown;
  // Trouble of exactly the grace length already acts.
  if (now - since < grace) return DaemonWait;
  if (alive) return DaemonRestart;
  return DaemonRespawn;
}

}  // namespace qm
