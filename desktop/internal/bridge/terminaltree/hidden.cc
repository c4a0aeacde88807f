// Panes hidden ahead of the listing.
#include <algorithm>

#include "desktop/internal/bridge/terminaltree/listing.h"

namespace qm::terminaltree {
namespace {

// Server and ID are left out, so the same pane hidden again on another server counts as the same
// entry.
bool sameEntry(const HiddenPane& a, const HiddenPane& b) {
  return a.Key == b.Key && a.Pane == b.Pane;
}

}  // namespace

// Hiding a pane again replaces its old entry and moves it to the end, so each pane has one entry
// with the latest server and id.
std::vector<HiddenPane> Hide(std::vector<HiddenPane> hidden, const HiddenPane& h) {
  std::erase_if(hidden, [&](const HiddenPane& e) { return sameEntry(e, h); });
  hidden.push_back(h);
  return hidden;
}

bool HideSettled(const TerminalSession& row, const HiddenPane& h) {
  auto pane = std::find_if(row.Panes.begin(), row.Panes.end(),
                           [&](const TerminalPane& p) { return p.Name == h.Pane; });
  if (pane == row.Panes.end()) return true;
  // An exited pane is still listed, so dropping the entry now would bring it back on the page.
  if (pane->Exited) return false;
  // Still the same pane on the same server: keep it hidden.
  if ((!pane->ServerID || *pane->ServerID == h.ID) && !row.Server.empty() &&
      row.Server == h.Server) {
    return false;
  }
  // A different id, a different server or an empty server name makes it another pane: hidden with
  // id 7, listed with id 8, it is shown again.
  return true;
}

// Matches by session and pane name only, so an entry also hides a reused name until SettleHides
// drops it.
std::vector<TerminalSession> WithoutHidden(const std::vector<TerminalSession>& rows,
                                           const std::vector<HiddenPane>& hidden) {
  if (hidden.empty()) return rows;
  std::vector<TerminalSession> out = rows;
  for (TerminalSession& s : out) {
    const TerminalKey key = s.Key();
    std::erase_if(s.Panes, [&](const TerminalPane& p) {
      return std::any_of(hidden.begin(), hidden.end(),
                         [&](const HiddenPane& h) { return h.Key == key && h.Pane == p.Name; });
    });
  }
  return out;
}

std::vector<HiddenPane> SettleHides(const std::vector<HiddenPane>& hidden,
                                    const std::vector<TerminalSession>& rows,
                                    const std::set<TerminalKey>& fresh) {
  std::vector<HiddenPane> out;
  for (const HiddenPane& h : hidden) {
    auto s = std::find_if(rows.begin(), rows.end(),
                          [&](const TerminalSession& one) { return one.Key() == h.Key; });
    // A session missing from rows loses its entries even when it isn't in fresh.
    if (s == rows.end()) continue;
    // A session no read confirmed just now says nothing about its panes.
    if (!fresh.contains(h.Key) || !HideSettled(*s, h)) out.push_back(h);
  }
  return out;
}

}  // namespace qm::terminaltree
