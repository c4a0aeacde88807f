/*
 * Defines the application's flags on the caller's FlagSet and gathers the returned pointers in an
 * AppFlags. The values are worth reading only after the caller has run Parse on that same FlagSet.
 */
#include "desktop/cmd/quarrymint-desktop/app_flags.h"

namespace qm::quarrymint_desktop {

AppFlags defineAppFlags(FlagSet& flags) {
  AppFlags f;
  f.open = flags.Bool("open", false, "show the window at launch, whatever started the app");
  f.background = flags.Bool("background", false, "start in the menu bar or tray, with no window");
  // With -width=700 alone the window is 700x680, since each size keeps its own default.
  f.width = flags.Int("width", 980, "window width");
  f.height = flags.Int("height", 680, "window height");
  f.eval =
      flags.String("eval", "", "evaluate JavaScript in the window once it loads (development)");
  f.print_window_id = flags.Bool("print-window-id", false,
                                 "print the window's OS handle once it is up (development)");
  // Accepted so the installers of every platform can pass it; nothing here
  // starts elevated.
  f.relaunched = flags.Bool("relaunched", false,
                            "this is the copy an elevated launch started without elevation "
                            "(internal)");
  return f;
}

}  // namespace qm::quarrymint_desktop
