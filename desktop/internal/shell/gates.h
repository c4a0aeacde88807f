// Two small gates of the shell's core.
//
// TerminalLinkGate holds a request for the Terminals route until the first
// page load has finished, so a deep link that arrives while the page loads is
// served right after it, exactly once:
//
//   TerminalLinkGate gate(/*pending=*/terminals_at_launch, open_terminals);
//   gate.Request();    // before the load: held
//   gate.PageReady();  // runs open_terminals once
//
// ChooserGate keeps a second file panel out and refuses every panel once the
// core has cancelled them for good:
//
//   if (!gate.Begin()) return {};  // one is up, or cancelled
//   base::Defer end([&] { gate.End(); });
//
// Thread-safety: both may be used from any thread; the open function runs
// outside the gate's lock.
#ifndef DESKTOP_INTERNAL_SHELL_GATES_H_
#define DESKTOP_INTERNAL_SHELL_GATES_H_

#include <functional>
#include <mutex>

namespace qm::shell {

class TerminalLinkGate {
 public:
  TerminalLinkGate(bool pending, std::function<void()> open);

  // Opens now when a page has loaded, else holds the request (requests held
  // together collapse into one).
  void Request();
  // A page load finished; serves a held request.
  void PageReady();

 private:
  std::mutex mu_;
  bool ready_ = false;  // never goes back to false
  bool pending_ = false;
  const std::function<void()> open_;
};

class ChooserGate {
 public:
  // True when a panel may open; the caller must call End when it closes.
  bool Begin();
  void End();
  // Refuses every later panel.
  void Cancel();

 private:
  std::mutex mu_;
  bool open_ = false;
  bool canceled_ = false;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_GATES_H_
