// What a switch of the routes asks of the terminal tree, the terminal drop
// table, the file relay host and the transfer engine.
//
// None of these collaborators is part of the App yet. publishRoutes already
// calls each of them where the switch needs it, so that a collaborator
// joining the App only fills its function here.
#include <functional>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

std::function<void()> App::hideTerminalTreeLocked() {
  // No terminal pane is shown or parked without the terminal tree.
  return {};
}

void App::removeEndedTerminalDrops() {
  // No drop table yet, so no temporary copies to remove.
}

std::function<void()> App::enableFileRelaysLocked(bool /*on*/) {
  // No file relay host yet: no relay opens, so none is detached.
  return {};
}

void App::resumeWaitingTransfers() {
  // No transfer engine yet, so no transfer waits.
}

}  // namespace qm::bridge
