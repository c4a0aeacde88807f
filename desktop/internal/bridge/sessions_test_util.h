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
  // Shows rows as the last list page and origins as the signed-in planes.
  static void ShowRows(App& app, std::vector<qm::AgentSession> rows,
                       std::vector<RawJSON> origins) {
    {
      std::lock_guard lock(app.mu_);
      app.state_.Origins = std::move(origins);
      app.sessionsPolled_ = std::move(rows);
      app.decorateSessionsLocked();
    }
    app.push();
  }
  // The share loop with reader, as start-up runs it, after the first
  // status read.
  static void StartShareLoop(App& app, sessionlist::Shares::Reader reader) {
    app.markStatusRead();
    app.spawn([&app, reader = std::move(reader)] { app.sessionShareLoop(reader); });
  }
  static void SetManagedSignIn(App& app, bool held) {
    std::lock_guard lock(app.mu_);
    if (held) {
      app.state_.ManagedSignIn = qm::ManagedSignIn{};
    } else {
      app.state_.ManagedSignIn.reset();
    }
  }
  static void EndManagedSignIn(App& app) {
    SetManagedSignIn(app, false);
    app.sessionShares_.Wake();
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSIONS_TEST_UTIL_H_
