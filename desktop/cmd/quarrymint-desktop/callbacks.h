// The two callbacks the entry hands the shell besides the core's message
// handler: what runs after each finished page load, and what opens the
// Terminals route. The shell calls each on a task of its own.
//
//   PageReady ready{.StartLoops = [app] { app->Start(); }, ...};
//   config.OnReady = [ready] { ready.Run(); };
//
// Thread-safety: Run may run on several tasks at once; it only calls the
// function values, which must each be safe for that.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_CALLBACKS_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_CALLBACKS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm::quarrymint_desktop {

struct PageReady {
  // Starts the core's background loops; the core runs them once however
  // often it is called, so every load may call it.
  std::function<void()> StartLoops;
  // Installs a watcher that turns the next SIGTERM or SIGINT into a quit.
  std::function<void()> QuitOnSignal;
  // Evaluates script in the page.
  std::function<void(std::string)> Eval;
  // The window's number.
  std::function<std::int64_t()> WindowID;
  // Standard output.
  std::function<void(std::string_view)> Out;
  // The -eval flag's text; empty for none.
  std::string EvalText;
  // -print-window-id was given.
  bool PrintWindowID = false;

  // After a page load: the loops (once), a signal watcher, the -eval text,
  // the "window-id <n>" line. All but the loops happen again on every load.
  void Run() const;
};

// Shows the window and asks the page for the Terminals route.
void openTerminals(const std::function<void()>& show, const std::function<void(std::string)>& eval);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_CALLBACKS_H_
