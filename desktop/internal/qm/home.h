// The application's home folder, where its own files live (the log, the
// preference files, the daemon's socket):
//
//   std::string log_path = qm::Home() + "/desktop.log";
//
// It is worked out anew on every call, so a test may point QUARRYMINT_HOME
// elsewhere at any time.
#ifndef DESKTOP_INTERNAL_QM_HOME_H_
#define DESKTOP_INTERNAL_QM_HOME_H_

#include <string>

namespace qm {

// QUARRYMINT_HOME made absolute and cleaned (the raw value when that fails)
// when it is set and not empty; else ".quarrymint" in the user's home folder,
// cleaned; else the relative path ".quarrymint". Cleaned: no ".", "..",
// doubled or trailing "/".
std::string Home();

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_HOME_H_
