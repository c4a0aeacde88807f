// The quit protocol: every way to quit (menu, tray, keyboard, the core's own
// Quit after a signal or a page call) ends in one "quitApp" message to the
// core, and the loop ends only after the core has closed.
//
// The platform half feeds events in and carries out the answer:
//
//   QuitProtocol quit;
//   switch (quit.RequestQuit(panel_open)) {
//     case QuitStep::kCancelPanel: CancelPanel(); break;       // quits when it closes
//     case QuitStep::kSendQuitApp: core("{\"fn\":\"quitApp\"}"); break;
//     case QuitStep::kEndLoop: EndLoop(); break;
//     case QuitStep::kNothing: break;
//   }
//
// Thread-safety: main thread only, like the events it follows.
#ifndef DESKTOP_INTERNAL_SHELL_QUIT_PROTOCOL_H_
#define DESKTOP_INTERNAL_SHELL_QUIT_PROTOCOL_H_

namespace qm::shell {

enum class QuitStep {
  kNothing,
  // Ask the core to close: send {"fn":"quitApp"}.
  kSendQuitApp,
  // Close the open panel; its end calls PanelClosed.
  kCancelPanel,
  // The core has closed: end the loop.
  kEndLoop,
};

class QuitProtocol {
 public:
  // The person (or the session) asks to quit.
  QuitStep RequestQuit(bool panel_open);
  // The panel closed; finishes a quit that waited for it.
  QuitStep PanelClosed();
  // The core finished closing (its Quit).
  QuitStep CoreClosed();

  bool teardown_asked() const { return teardown_asked_; }
  bool teardown_done() const { return teardown_done_; }

 private:
  // What the loop answers when asked to terminate.
  QuitStep ShouldTerminate();

  bool teardown_asked_ = false;
  bool teardown_done_ = false;
  bool quit_after_panel_ = false;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_QUIT_PROTOCOL_H_
