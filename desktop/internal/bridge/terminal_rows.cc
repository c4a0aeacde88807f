// Applying the terminal lists of a fleet read to what the page lists.
#include <fmt/format.h>

#include <utility>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// The rows held so far are split into local, own and shared ones, and each group is replaced only
// by a read that answered for it; the groups are then joined and settled as one list. The returned
// relays are ended but still have to be stopped by the caller.
App::terminalRelays App::applyTerminalReadsLocked(fleetRead& read) {
  state_.TerminalsLoaded = true;
  auto [workstation, local] = terminaltree::SplitLocal(terminalRows_);
  auto [own, shared] = terminaltree::SplitShared(workstation);
  const bool listed = read.terminalRes.OK();
  if (listed) {
    terminalsAnswered_ = true;
    const auto unread = read.terminalRes.UnreadOrigins();
    own = terminaltree::KeepUnreadRows(read.terminals, own, unread);
    state_.TerminalsError = terminaltree::UnreadReason(unread);
  } else {
    state_.TerminalsError = read.terminalRes.Reason();
  }
  applyTreeLocked(read);
  sharedApplied sharedRows = applySharedTerminalsLocked(read, shared);
  auto [localRows, localChanged] = applyLocalTerminalsLocked(read, local);
  // No group got new rows, so the list stays as it is and no relay ends. The tree is kept again
  // because applyTreeLocked may have changed it.
  if (!listed && !sharedRows.applied && !localChanged) {
    keepTerminalTreeLocked(terminalRows_);
    return {};
  }
  // Names only the sessions this read returned. Rows carried over from earlier still enter the
  // list, but without being counted as fresh.
  std::set<TerminalKey> fresh = std::move(sharedRows.fresh);
  if (listed) {
    for (const TerminalSession& s : read.terminals) fresh.insert(s.Key());
  }
  if (localChanged) {
    for (const TerminalSession& s : localRows) fresh.insert(s.Key());
  }
  std::vector<TerminalSession> rows =
      terminaltree::WithShared(own, sharedRows.applied ? sharedRows.rows : shared);
  rows.insert(rows.end(), localRows.begin(), localRows.end());
  return settleTerminalRowsLocked(std::move(rows), fresh);
}

// Callers hand over the full list, since whatever is absent from it drops out of the state.
App::terminalRelays App::settleTerminalRowsLocked(std::vector<TerminalSession> rows,
                                                  const std::set<TerminalKey>& fresh) {
  terminalRows_ = keepTerminalHidesLocked(std::move(rows), fresh);
  state_.Terminals.clear();
  for (const TerminalSession& s : terminalRows_) {
    state_.Terminals.push_back(RawJSON{base::EncodeJSON(s)});
  }
  // Rebuilt from the current rows, so the times of vanished panes are forgotten. A pane first seen
  // at 10:00 keeps 10:00 in later passes; one that is missing for a single pass starts anew when
  // it returns.
  std::map<terminalPaneSeenKey, Clock::time_point> seen;
  const Clock::time_point at = now();
  for (const TerminalSession& s : terminalRows_) {
    for (const TerminalPane& p : s.Panes) {
      if (!p.ServerID) continue;
      const terminalPaneSeenKey k{s.Key(), s.Server, *p.ServerID};
      auto old = terminalPaneSeen_.find(k);
      seen[k] = old == terminalPaneSeen_.end() ? at : old->second;
    }
  }
  terminalPaneSeen_ = std::move(seen);
  const std::size_t n = terminalRows_.size();
  state_.TerminalSummary = n == 0   ? "No terminal sessions"
                           : n == 1 ? "1 terminal session"
                                    : fmt::format("{} terminal sessions", n);
  // These steps all work from the settled list, so they follow the assignment of terminalRows_.
  keepTerminalTreeLocked(terminalRows_);
  terminals_->EndUnoffered(terminalRows_);
  keepTerminalAttachesLocked(terminals_->Shown());
  return endGoneTerminalLocked();
}

}  // namespace qm::bridge
