// What the page bridge applies to the session listing around every read:
// panes the page stopped showing before a listing confirms they are gone,
// the pane to show after an exit or to open when none is named, the counts
// above the tree, and how one listing is put together from the
// workstations', the shared and this computer's sessions.
//
//   hidden = terminaltree::Hide(hidden, {key, "2", server, 7});
//   Sessions shown = terminaltree::WithoutHidden(listed, hidden);
//   std::string next = terminaltree::PaneAfterExit(terminaltree::ExitPanesOf(panes), "2");
//   std::string error = terminaltree::UnreadReason(r.UnreadOrigins());
//
// Thread-safety: pure functions; the callers hold the App lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_LISTING_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_LISTING_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/terminal_session.h"
#include "pkg/api/terminal_tree.h"

namespace qm::terminaltree {

// A pane the page no longer shows although the listing may still carry it.
struct HiddenPane {
  TerminalKey Key{};
  std::string Pane{};
  // The pane server it ran on, and its id there.
  std::string Server{};
  std::int64_t ID = 0;
  bool operator==(const HiddenPane&) const = default;
};

// One pane of the shown session as the choice after an exit sees it.
struct ExitPane {
  std::string Name{};
  bool Opens = false;
  bool Exited = false;
  bool operator==(const ExitPane&) const = default;
  static const base::FieldSet<ExitPane>& JSONFields();
};

// Hidden panes.
std::vector<HiddenPane> Hide(std::vector<HiddenPane> hidden, const HiddenPane& h);
// Whether the listing of row no longer needs h hidden.
bool HideSettled(const TerminalSession& row, const HiddenPane& h);
std::vector<TerminalSession> WithoutHidden(const std::vector<TerminalSession>& rows,
                                           const std::vector<HiddenPane>& hidden);
// The entries still needed after a listing; fresh are the keys a read just
// confirmed.
std::vector<HiddenPane> SettleHides(const std::vector<HiddenPane>& hidden,
                                    const std::vector<TerminalSession>& rows,
                                    const std::set<TerminalKey>& fresh);

// Exits.
std::vector<ExitPane> ExitPanesOf(const std::vector<TerminalPane>& panes);
// The pane to show after exited ended; empty when none.
std::string PaneAfterExit(const std::vector<ExitPane>& panes, const std::string& exited);
// The pane with server id id on server in k's listed session; empty when none.
std::string PaneWithID(const std::vector<TerminalSession>& rows, const TerminalKey& key,
                       const std::string& server, std::int64_t id);
// The pane to open in k when none is named: last when it still exists,
// else the first.
std::string PaneToOpen(const std::vector<TerminalSession>& listed, const TerminalKey& k,
                       const std::string& last);

// Counts.
std::string SessionSummary(const std::vector<api::TerminalTreeRow>& rows);
std::string ProjectSummary(const std::vector<api::TerminalTreeRow>& rows, bool answered);
std::string Summary(const std::vector<TerminalSession>& sessions);

// Listing filters.
using SessionSplit = std::pair<std::vector<TerminalSession>, std::vector<TerminalSession>>;
// (on workstations, on this computer).
SessionSplit SplitLocal(const std::vector<TerminalSession>& rows);
// (not shared, shared with the user).
SessionSplit SplitShared(const std::vector<TerminalSession>& rows);
std::set<TerminalKey> FreshKeys(const std::vector<TerminalSession>& ws, bool wsApplied,
                                const std::vector<TerminalSession>& local, bool localApplied);
// read, plus the sessions of last whose control plane did not answer.
std::vector<TerminalSession> KeepUnreadRows(const std::vector<TerminalSession>& read,
                                            const std::vector<TerminalSession>& last,
                                            const std::vector<UnreadOrigin>& unread);
std::string UnreadReason(const std::vector<UnreadOrigin>& unread);
// The shared sessions the tree shows, and the control plane of each that
// names one.
struct SharedSessionKeys {
  std::vector<TerminalKey> keys;
  std::map<TerminalKey, std::string> origins;
};
SharedSessionKeys SharedKeys(const api::TerminalTree* tree);
std::vector<TerminalSession> WithShared(const std::vector<TerminalSession>& own,
                                        const std::vector<TerminalSession>& shared);

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_LISTING_H_
