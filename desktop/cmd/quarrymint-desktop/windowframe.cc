/*
 * Decides by whether either size flag was set, so one alone is enough for false.
 */
#include "desktop/cmd/quarrymint-desktop/windowframe.h"

namespace qm::quarrymint_desktop {

bool rememberFrame(const FlagSet& flags) { return !flags.IsSet("width") && !flags.IsSet("height"); }

}  // namespace qm::quarrymint_desktop
