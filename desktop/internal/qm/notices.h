// The third-party notices file shipped beside the executable, which the
// page links to when it is there:
//
//   std::string notices = qm::NoticesPath();   // "" hides the link
//
// Thread-safety: every function may be called from any thread.
#ifndef DESKTOP_INTERNAL_QM_NOTICES_H_
#define DESKTOP_INTERNAL_QM_NOTICES_H_

#include <string>

namespace qm {

// noticesPathFor the running executable, as the system reports it.
std::string NoticesPath();

// The first of <folder>/THIRD-PARTY-NOTICES.txt and
// <folder>/../Resources/THIRD-PARTY-NOTICES.txt that is a regular file
// (links followed), where folder is the one holding exe once its links are
// resolved; empty when exe is empty, cannot be resolved, or neither file is
// there.
std::string noticesPathFor(const std::string& exe);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_NOTICES_H_
