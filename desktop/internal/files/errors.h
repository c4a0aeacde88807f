// The fixed failures of the file relay and the file client.
#ifndef DESKTOP_INTERNAL_FILES_ERRORS_H_
#define DESKTOP_INTERNAL_FILES_ERRORS_H_

#include "base/error.h"

namespace qm::files {

inline const base::Error errBusy{"the app is shutting down"};
inline const base::Error errBadName{"this workstation's name cannot be opened"};

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_ERRORS_H_
