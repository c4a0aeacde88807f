// The pane last looked at in each session.
#include <algorithm>

#include "desktop/internal/bridge/terminaltree/records.h"

namespace qm::terminaltree {

// Noting a session again replaces its pane and takes a higher number, so comparing two Seq values
// tells which session was visited later.
void Visits::Note(const TerminalKey& k, const std::string& pane) { last_[k] = {pane, ++seq_}; }

std::string Visits::Pane(const TerminalKey& k) const {
  auto it = last_.find(k);
  return it == last_.end() ? "" : it->second.pane;
}

std::uint64_t Visits::Seq(const TerminalKey& k) const {
  auto it = last_.find(k);
  return it == last_.end() ? 0 : it->second.seq;
}

// An empty list drops every entry. seq_ is left alone, so numbers keep rising for later visits.
void Visits::Keep(const std::vector<TerminalSession>& listed) {
  std::erase_if(last_, [&](const auto& entry) {
    return std::none_of(listed.begin(), listed.end(),
                        [&](const TerminalSession& s) { return s.Key() == entry.first; });
  });
}

}  // namespace qm::terminaltree
