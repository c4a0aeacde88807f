// The action error: the one message slot through which every action of the
// core reports its outcome, with the row it belongs to and when it was set.
//
// There is one slot, so the latest outcome of any row wins. A row's clean
// outcome clears only that row's message; a message that belongs to no row
// (empty row) is cleared only by an outcome that belongs to no row either:
//
//   {
//     std::lock_guard lock(mu_);
//     setActionErrorLocked("the daemon is down", "team/web");  // class "error"
//     clearActionErrorLocked("team/api");                      // not its row: stays
//   }
//   push();
//
// Notices ("info") of a row that has left the fleet retire after a short
// dwell; errors stay until replaced, cleared or dismissed.
#include <string>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/workstation_rows.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kClassError = "error";
constexpr std::string_view kClassInfo = "info";
// The terminal records' notice is theirs to retire, not the fleet's.
constexpr std::string_view kTerminalRecordsRow = "terminal:records";

}  // namespace

base::Error missingWorkstation() { return base::Error("missing workstation"); }

void App::writeActionErrorLocked(std::string msg, std::string row, std::string_view cls) {
  actionErrorAt_ = msg.empty() ? Clock::time_point{} : now();
  state_.ActionError = std::move(msg);
  state_.ActionClass = std::string(cls);
  actionErrorRow_ = std::move(row);
}

void App::setActionErrorLocked(std::string msg, std::string row) {
  // Reasons come from the tool or the daemon; their length is ours to bound.
  writeActionErrorLocked(boundedLine(msg), std::move(row), kClassError);
}

void App::setActionNoticeLocked(std::string msg, std::string row) {
  writeActionErrorLocked(boundedLine(msg), std::move(row), kClassInfo);
}

void App::clearActionErrorLocked(std::string_view row) {
  if (actionErrorRow_ != row) return;
  writeActionErrorLocked({}, {}, {});
}

void App::dismissActionErrorLocked() { writeActionErrorLocked({}, {}, {}); }

bool App::otherRowsFailureStandsLocked(std::string_view row) const {
  return !state_.ActionError.empty() && state_.ActionClass == kClassError && actionErrorRow_ != row;
}

void App::retireGoneRowNoticeLocked(std::span<const qm::Workstation> ws) {
  if (state_.ActionClass != kClassInfo || actionErrorRow_.empty()) return;
  // A control plane that went unread may still hold the row.
  if (actionErrorRow_ == kTerminalRecordsRow || fleetOriginUnread_) return;
  if (now() - actionErrorAt_ < actionNoticeDwell) return;
  for (const qm::Workstation& w : ws) {
    if (workstationBusyKey(w.Namespace, w.Name) == actionErrorRow_) return;
  }
  clearActionErrorLocked(std::string(actionErrorRow_));
}

void App::finishAction(const qm::Result& result, const std::string& title) {
  {
    std::lock_guard lock(mu_);
    if (!title.empty() && !result.OK()) {
      setActionErrorLocked(title + ": " + result.Reason(), {});
    } else {
      clearActionErrorLocked({});
    }
  }
  push();
}

}  // namespace qm::bridge
