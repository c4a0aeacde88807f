// Whether the window remembers its frame between runs: it does unless the
// command line sized the window, in which case the given size wins and is
// not saved over the remembered one.
//
//   config.RememberFrame = rememberFrame(flags);
//
// Thread-safety: a pure function.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_WINDOWFRAME_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_WINDOWFRAME_H_

#include "desktop/cmd/quarrymint-desktop/flags.h"

namespace qm::quarrymint_desktop {

// False when -width or -height was given, whatever the value (an explicit
// -width=980 counts although it equals the default).
bool rememberFrame(const FlagSet& flags);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_WINDOWFRAME_H_
