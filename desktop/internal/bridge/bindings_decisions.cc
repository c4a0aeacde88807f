// The running binding writes overlaid on the pushed copy of the Ports page.
#include <string>

#include "desktop/internal/bridge/route_decisions.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bridge {

// Works on its own by-value copy of the page and marks there what the busy map says is running.
// Keys are the row's BusyKey, either alone or followed by "|" and a word such as switch:on or a
// line ID. An absent or empty map hands the page back unmarked.
Bindings withBindingDecisions(Bindings doc,
                              const std::optional<std::map<std::string, bool>>& busy) {
  if (doc.Page.Rows.empty() || !busy || busy->empty()) return doc;
  const auto is = [&](const std::string& key) {
    const auto it = busy->find(key);
    return it != busy->end() && it->second;
  };
  for (bindings::Row& row : doc.Page.Rows) {
    const std::string k = bindings::BusyKey(row.Key);
    const auto word = [&](std::string_view w) { return is(k + "|" + std::string(w)); };
    row.Busy = is(k);
    if (word("switch:on")) {
      row.Enabled = true;
      row.OnWord = "On";
    } else if (word("switch:off")) {
      row.Enabled = false;
      row.OnWord = "Off";
    }
    // With neither word running the folded value stays; with both, on wins.
    if (word("forwardAll:on") || word("forwardAll:off")) row.ForwardAll = word("forwardAll:on");
    if (word("urlForward:on") || word("urlForward:off")) row.URLForward = word("urlForward:on");
    if (row.Busy) {
      for (bindings::Line& l : row.Lines) l.Pending = word(l.ID);
    }
  }
  return doc;
}

}  // namespace qm::bridge
