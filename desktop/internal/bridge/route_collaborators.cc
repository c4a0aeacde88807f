// What a switch of the routes asks of the terminal drop table and the
// transfer engine (the terminal tree's part is in terminal_tree_view.cc, the
// file relay host's in relays.cc).
//
// None of these collaborators is part of the App yet. publishRoutes already
// calls each of them where the switch needs it, so that a collaborator
// joining the App only fills its function here.
#include <functional>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

void App::removeEndedTerminalDrops() {
  // No drop table yet, so no temporary copies to remove.
}

void App::resumeWaitingTransfers() {
  if (fileEngine_) fileEngine_->ResumeWaiting();
}

}  // namespace qm::bridge
