// The stamped form of a subject, for the desktop's own comparisons with
// owner annotations (credentials, the agent sign-in clean-up).
//
// Owner annotations always carry a kind ("user:alice"); a control plane may
// report a bare user name. Stamp a subject before comparing it:
//
//   if (annotations[owner_key] == qm::StampedSubject(who.Subject)) Remove(item);
//
// This is the one stamping rule of internal/termtree, under the name the
// desktop's packages use.
//
// Thread-safety: pure function; call from any thread.
#ifndef DESKTOP_INTERNAL_QM_SUBJECT_STAMP_H_
#define DESKTOP_INTERNAL_QM_SUBJECT_STAMP_H_

#include <string>
#include <string_view>

namespace qm {

// Empty stays empty; a subject whose part before its first ":" is one or
// more letters "a" to "z" is unchanged; anything else gets "user:" in front.
std::string StampedSubject(std::string_view subject);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SUBJECT_STAMP_H_
