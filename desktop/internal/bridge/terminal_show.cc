// Moving the open relay to another pane of its session, and closing or
// parking the shown pane.
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// Moves the relay without opening a new one, which is why the target must be on the server the
// relay already uses. An answer without a paneID means that nothing was moved.
App::terminalShow App::showTerminalPane(std::uint64_t id, const TerminalKey& key,
                                        const std::string& pane) {
  terminalShow answer;
  {
    std::lock_guard lock(mu_);
    if (host_.FollowRouteFlags && !state_.Routes.Terminals) return {};
    const std::shared_ptr<terminalRelay>& r = terminalShown_;
    if (!r || r->id != id || r->closed || r->key != key || !r->target.paneID) return {};
    if (!terminalPane_ || terminalPane_->ID != id ||
        (terminalPane_->Phase != "listening" && terminalPane_->Phase != "connected")) {
      return {};
    }
    auto target = terminalPaneTargetLocked(key, pane);
    if (!target || !target->paneID || target->server != r->target.server) return {};
    answer.paneID = target->paneID;
    // The relay already shows this pane, so the call succeeds with no visit noted and nothing
    // pushed.
    if (pane == r->pane && target->paneID == r->target.paneID) return answer;
    // A new chain replaces the old one instead of being edited in place, so whoever still holds
    // the old pointer sees no change. A carried chain stays carried, now with the new server and
    // pane.
    auto chain = std::make_shared<terminalChain>(terminalChain{.key = key, .pane = pane});
    if (r->chain && r->chain->carried) {
      chain->carried = true;
      chain->server = target->server;
      chain->paneID = target->paneID;
    }
    r->pane = pane;
    r->target = *target;
    r->chain = chain;
    terminalChain_ = chain;
    noteTerminalVisitLocked(key, pane);
    TerminalPaneState st = *terminalPane_;
    st.Pane = pane;
    if (st.Phase == "connected") st.Label = terminalConnectedLabelLocked(*r);
    setTerminalPaneLocked(st);
  }
  base::Log("terminal relay: moved the open relay to another pane of its session");
  push();
  return answer;
}

// Both numbers have to match. If showing 3 of a relay is open, a late close for showing 2 finds
// nothing and leaves the pane alone. A relay that is already parked stays so when park is true and
// is stopped otherwise.
void App::closeTerminalPane(std::uint64_t id, bool park, std::uint64_t showing) {
  terminalRelays stop;
  std::shared_ptr<terminalRelay> parked;
  {
    std::lock_guard lock(mu_);
    auto it = std::ranges::find_if(
        parked_, [&](const auto& p) { return p->id == id && p->showing == showing; });
    if (it != parked_.end()) {
      if (!park) {
        std::shared_ptr<terminalRelay> r = *it;
        unparkTerminalLocked(r);
        stop.push_back(r);
      }
    } else if (terminalShown_ && terminalShown_->id == id && terminalShown_->showing == showing) {
      const TerminalKey key = terminalShown_->key;
      std::tie(stop, parked) = leaveShownTerminalLocked(park);
      if (tree_.shown == key) tree_.shown = {};
      keepTerminalAttachesLocked(TerminalKey{});
    }
  }
  // Stopping and watching are left until mu_ is released; the block above only collects the
  // relays.
  stopTerminalRelays(stop);
  watchParkedTerminal(parked);
  push();
}

}  // namespace qm::bridge
