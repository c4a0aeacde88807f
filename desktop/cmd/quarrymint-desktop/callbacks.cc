/*
 * Calls the entry's function values in order, skipping unset ones. The window-id line goes last,
 * so whoever reads it knows QuitOnSignal has returned.
 */
#include "desktop/cmd/quarrymint-desktop/callbacks.h"

#include <fmt/format.h>

namespace qm::quarrymint_desktop {

void PageReady::Run() const {
  if (StartLoops) StartLoops();
  if (QuitOnSignal) QuitOnSignal();
  if (!EvalText.empty() && Eval) Eval(EvalText);
  if (PrintWindowID && Out) Out(fmt::format("window-id {}\n", WindowID ? WindowID() : 0));
}

void openTerminals(const std::function<void()>& show,
                   const std::function<void(std::string)>& eval) {
  if (show) show();
  // The ?. makes this do nothing while the page has not defined the function.
  if (eval) eval("window.__qmOpenTerminals?.()");
}

}  // namespace qm::quarrymint_desktop
