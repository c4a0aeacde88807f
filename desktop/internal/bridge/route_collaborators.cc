// What a switch of the routes asks of the terminal drop table and the
// transfer engine (the terminal tree's part is in terminal_tree_view.cc, the
// file relay host's in relays.cc).
//
// publishRoutes calls each of them where the switch needs it.
#include <functional>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

void App::removeEndedTerminalDrops() {
  for (const std::shared_ptr<terminaldrop::Drop>& d : drops_.TakeEnded()) removeTerminalDrop(d);
}

void App::resumeWaitingTransfers() {
  if (fileEngine_) fileEngine_->ResumeWaiting();
}

}  // namespace qm::bridge
