/*
 * Returns the build stamp: QM_DESKTOP_VERSION, which must be a string literal, or the development
 * stamp when the build defines none.
 */
#include "desktop/cmd/quarrymint-desktop/app_flags.h"

#ifndef QM_DESKTOP_VERSION
#define QM_DESKTOP_VERSION "0.0.0-dev"
#endif

namespace qm::quarrymint_desktop {

std::string Version() { return QM_DESKTOP_VERSION; }

}  // namespace qm::quarrymint_desktop
