// Reaching into the App's session rows for tests.
//
//   SessionsTestPeer::RecordMissing(*app, "team/a/u1");
//   EXPECT_EQ(SessionsTestPeer::Held(*app).size(), 2u);
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSIONS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSIONS_TEST_UTIL_H_

#include <mutex>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

class SessionsTestPeer {
 public:
  static void RecordMissing(App& app, const std::string& key) {
    std::lock_guard lock(app.mu_);
    app.recordMissingSessionLocked(key);
  }
  static std::vector<qm::AgentSession> Held(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionsHeld_;
  }
  static std::string Cursor(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionsCursor_;
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSIONS_TEST_UTIL_H_
