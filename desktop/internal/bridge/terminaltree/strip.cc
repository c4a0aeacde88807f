// The pane strip of the shown session.
#include <algorithm>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/move_order.h"

namespace qm::terminaltree {

// Builds the strip from three sources: the listed session gives the phase, message and panes, the
// drawn row gives what the user may do and who else is there, and the pending Show is attached if
// it names this session. A session that is not listed has no strip, while one without a drawn row
// still gets one with the row's fields at their defaults.
std::optional<qm::terminaltree::Strip> Actions::Strip(const std::vector<Row>& drawn,
                                                      const Sessions& sessions,
                                                      const TerminalKey& key) const {
  auto s = std::find_if(sessions.begin(), sessions.end(),
                        [&](const TerminalSession& one) { return one.Key() == key; });
  if (s == sessions.end()) return std::nullopt;

  qm::terminaltree::Strip strip{.Namespace = key.Namespace,
                                .Session = key.Name,
                                .PhaseLabel = s->PhaseLabel,
                                .PhaseClass = s->PhaseClass,
                                .Message = s->Message,
                                .Local = key.Local};
  std::vector<StripPane> panes;
  panes.reserve(s->Panes.size());
  for (const TerminalPane& p : s->Panes) {
    StripPane pane;
    static_cast<TerminalPane&>(pane) = p;
    panes.push_back(std::move(pane));
  }
  // Pending moves are laid over the listed order first, because Back and Forward below depend on
  // the final positions.
  panes = movePanes(
      std::move(panes), [](const StripPane& p) -> const std::string& { return p.Name; },
      paneTargets(key));
  strip.Panes =
      StripPanes(std::make_move_iterator(panes.begin()), std::make_move_iterator(panes.end()));

  const std::string id = RowID(key);
  auto row = std::find_if(drawn.begin(), drawn.end(), [&](const Row& r) { return r.ID == id; });
  if (row != drawn.end()) {
    strip.Edit = std::find(row->Menu.begin(), row->Menu.end(), "close") != row->Menu.end();
    strip.Busy = row->Busy;
    strip.Moving = row->Moving;
    // With several panes the session's close question would not fit the closing of one of them.
    if (strip.Panes.size() == 1) strip.CloseAsk = row->CloseAsk;
    if (row->Strip) {
      strip.Others = row->Strip->Others;
      strip.OthersTitle = row->Strip->OthersTitle;
      strip.OthersDetail = row->Strip->OthersDetail;
    }
  }

  for (std::size_t j = 0; j < strip.Panes.size(); ++j) {
    StripPane& pane = strip.Panes[j];
    // The listed detail is replaced in the strip's copy; the session's own pane is unchanged.
    if (!pane.ServerID && pane.CanOpen) {
      pane.Starting = true;
      pane.Detail = "Starting";
    }
    // For three panes Back is false, true, true and Forward is true, true, false; a single pane
    // gets neither.
    pane.Back = j > 0;
    pane.Forward = j + 1 < strip.Panes.size();
  }

  // The request is copied and stays pending, so later strips carry the same Seq until another one
  // replaces it.
  if (show_.Seq != 0 && show_.Namespace == key.Namespace && show_.Session == key.Name &&
      show_.Local == key.Local) {
    strip.Show = show_;
  }
  return strip;
}

}  // namespace qm::terminaltree
