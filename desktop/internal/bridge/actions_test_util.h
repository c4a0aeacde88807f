// Reaching into the App's action state for tests: the action error slot's
// row and time, the write gate, and the outcome steps of the actions.
//
//   ActionsTestPeer::Locked(*app, [](App& a) { ActionsTestPeer::SetError(a, "boom", "team/w1"); });
//   ActionsTestPeer::FinishBox(*app, "team/w1", result, noticeIsFailure);
//   EXPECT_EQ(ActionsTestPeer::Slot(*app).row, "team/w1");
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_ACTIONS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_ACTIONS_TEST_UTIL_H_

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::bridge {

// The action error slot as a test reads it.
struct actionSlot {
  std::string message;
  std::string cls;
  std::string row;
  Clock::time_point at;
};

class ActionsTestPeer {
 public:
  static actionSlot Slot(App& app) {
    std::lock_guard lock(app.mu_);
    return {app.state_.ActionError, app.state_.ActionClass, app.actionErrorRow_,
            app.actionErrorAt_};
  }
  static void SetError(App& app, std::string msg, std::string row) {
    std::lock_guard lock(app.mu_);
    app.setActionErrorLocked(std::move(msg), std::move(row));
  }
  static void SetNotice(App& app, std::string msg, std::string row) {
    std::lock_guard lock(app.mu_);
    app.setActionNoticeLocked(std::move(msg), std::move(row));
  }
  static void Clear(App& app, std::string_view row) {
    std::lock_guard lock(app.mu_);
    app.clearActionErrorLocked(row);
  }
  static void Retire(App& app, std::span<const qm::Workstation> ws, bool originUnread) {
    std::lock_guard lock(app.mu_);
    app.fleetOriginUnread_ = originUnread;
    app.retireGoneRowNoticeLocked(ws);
  }
  static void FinishBox(App& app, const std::string& key, const qm::Result& r,
                        zeroExitNotice notice) {
    app.finishBoxAction(key, r, notice);
  }
  static bool BeginEditor(App& app, const std::string& ns, const std::string& name) {
    return app.beginEditorAction(ns, name);
  }
  static void FinishEditor(App& app, const std::string& ns, const std::string& name,
                           const qm::Result& r, bool includeOff) {
    app.finishEditorAction(ns, name, r, includeOff);
  }
  static void MarkBusy(App& app, const std::string& key, bool busy) {
    std::lock_guard lock(app.mu_);
    app.setBusyLocked(key, busy);
    app.markBusyLocked(key, busy);
  }
  static void SetGate(App& app, qm::WriteGate gate) {
    std::lock_guard lock(app.mu_);
    app.gate_ = gate;
  }
  static std::uint64_t LoginGen(App& app) {
    std::lock_guard lock(app.mu_);
    return app.loginGen_;
  }
  static State CopyState(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_;
  }
  static void Edit(App& app, const std::function<void(State&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.state_);
  }
};

// The gate as the status read opens it.
inline qm::WriteGate OpenGateForTest() {
  struct status {
    struct {
      bool Running = true;
      std::string Version = "1.0.0";
    } Daemon;
    std::string CLIVersion = "1.0.0";
  };
  return qm::WriteGateOf(status{});
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ACTIONS_TEST_UTIL_H_
