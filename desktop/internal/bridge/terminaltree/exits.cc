// Which pane to show after an exit, and which to open when none is named.
#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaltree/listing.h"

namespace qm::terminaltree {

const base::FieldSet<ExitPane>& ExitPane::JSONFields() {
  static const base::FieldSet<ExitPane> fields{
      {"name", &ExitPane::Name},
      {"opens", &ExitPane::Opens},
      {"exited", &ExitPane::Exited},
  };
  return fields;
}

// Keeps the listing's order, which PaneAfterExit relies on for distance. A pane that can open but
// has no server id yet gets Opens false.
std::vector<ExitPane> ExitPanesOf(const std::vector<TerminalPane>& panes) {
  std::vector<ExitPane> out;
  out.reserve(panes.size());
  for (const TerminalPane& p : panes) {
    out.push_back({p.Name, p.CanOpen && p.ServerID.has_value(), p.Exited});
  }
  return out;
}

// Looks after the exited pane first, then before it, nearest first. With panes 1, 2, 3 and 2
// exited, it tries 3 and then 1. The exited pane itself is never a candidate.
std::string PaneAfterExit(const std::vector<ExitPane>& panes, const std::string& exited) {
  auto it =
      std::find_if(panes.begin(), panes.end(), [&](const ExitPane& p) { return p.Name == exited; });
  // A pane no longer listed counts as standing before the first.
  const long a = it == panes.end() ? -1 : it - panes.begin();
  const long n = static_cast<long>(panes.size());
  auto nearest = [&](auto&& ok) -> std::string {
    for (long i = a + 1; i < n; ++i) {
      if (ok(panes[static_cast<std::size_t>(i)])) return panes[static_cast<std::size_t>(i)].Name;
    }
    // When the exited pane isn't listed, a is -1 and this loop doesn't run, as the first one has
    // covered the whole list.
    for (long i = std::min(a, n) - 1; i >= 0; --i) {
      if (ok(panes[static_cast<std::size_t>(i)])) return panes[static_cast<std::size_t>(i)].Name;
    }
    return "";
  };
  // An openable pane anywhere beats a nearer one that can't open; the second pass settles for a
  // pane that hasn't exited.
  if (std::string name = nearest([](const ExitPane& p) { return p.Opens; }); !name.empty()) {
    return name;
  }
  return nearest([](const ExitPane& p) { return !p.Exited; });
}

std::string PaneWithID(const std::vector<TerminalSession>& rows, const TerminalKey& key,
                       const std::string& server, std::int64_t id) {
  for (const TerminalSession& s : rows) {
    if (s.Key() != key || s.Server != server) continue;
    for (const TerminalPane& p : s.Panes) {
      // A pane without a server id compares unequal to every id.
      if (p.ServerID == id) return p.Name;
    }
  }
  return "";
}

// Keeps the last pane if it is still listed, otherwise takes the first. Empty when the session is
// unlisted or has no panes.
std::string PaneToOpen(const std::vector<TerminalSession>& listed, const TerminalKey& k,
                       const std::string& last) {
  for (const TerminalSession& s : listed) {
    if (s.Key() != k || s.Panes.empty()) continue;
    const bool kept = std::any_of(s.Panes.begin(), s.Panes.end(),
                                  [&](const TerminalPane& p) { return p.Name == last; });
    return kept ? last : s.Panes.front().Name;
  }
  return "";
}

}  // namespace qm::terminaltree
