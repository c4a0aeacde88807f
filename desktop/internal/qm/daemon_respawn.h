// What the keep-alive step does about a daemon that is down or of another
// version than the application's tool: nothing yet, start a trouble clock,
// wait, start the daemon again, or restart it.
//
//   qm::DaemonRespawnAction act = qm::DaemonRespawnDecision(
//       alive, skewed, busy, stopped_by_user, trouble_since, now, qm::DaemonRespawnGrace);
//   switch (act) {
//     case qm::DaemonHold: trouble_since = {}; break;
//     case qm::DaemonMarkDown: trouble_since = now; break;
//     case qm::DaemonRespawn: StartDaemon(); trouble_since = now; break;
//     case qm::DaemonRestart: RestartDaemon(); break;
//     case qm::DaemonWait: break;
//   }
//
// Resetting the clock after a start means that a daemon that stays down is
// started again at most once per grace period.
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_DAEMON_RESPAWN_H_
#define DESKTOP_INTERNAL_QM_DAEMON_RESPAWN_H_

#include <chrono>

namespace qm {

enum DaemonRespawnAction {
  DaemonHold = 0,
  DaemonMarkDown = 1,
  DaemonWait = 2,
  DaemonRespawn = 3,
  DaemonRestart = 4,
};

// How long a daemon may stay down, or of the wrong version, before the
// application acts.
inline constexpr std::chrono::seconds DaemonRespawnGrace{60};

// since is when the trouble was first seen (the daemon down when not alive,
// skewed when alive); the zero time when it has not begun. First match wins:
// a healthy, busy or user-stopped daemon is held; trouble without a clock
// starts one; within grace, wait; then restart a live (so skewed) daemon,
// else start it again.
DaemonRespawnAction DaemonRespawnDecision(bool alive, bool skewed, bool busy, bool stoppedByUser,
                                          std::chrono::system_clock::time_point since,
                                          std::chrono::system_clock::time_point now,
                                          std::chrono::nanoseconds grace);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DAEMON_RESPAWN_H_
