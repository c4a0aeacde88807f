#include "desktop/internal/shell/quit_protocol.h"

namespace qm::shell {

QuitStep QuitProtocol::RequestQuit(bool panel_open) {
  if (panel_open) {
    // The panel's caller must get its answer (none) before the core closes.
    quit_after_panel_ = true;
    return QuitStep::kCancelPanel;
  }
  return ShouldTerminate();
}

QuitStep QuitProtocol::PanelClosed() {
  if (!quit_after_panel_) return QuitStep::kNothing;
  quit_after_panel_ = false;
  return ShouldTerminate();
}

QuitStep QuitProtocol::CoreClosed() {
  teardown_done_ = true;
  return QuitStep::kEndLoop;
}

QuitStep QuitProtocol::ShouldTerminate() {
  if (teardown_done_) return QuitStep::kEndLoop;
  if (teardown_asked_) return QuitStep::kNothing;  // the core is closing already
  teardown_asked_ = true;
  return QuitStep::kSendQuitApp;
}

}  // namespace qm::shell
