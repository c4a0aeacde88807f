// The user's subject on each signed-in control plane, from the account
// status's origins: the one map that tells the user's own rows from shared
// ones.
//
//   termtree::Subjects subjects = qm::SubjectsOf(status.Origins);
//   auto rows = qm::ParseFleet(r, status.NodeUID, subjects);
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_SUBJECTS_OF_H_
#define DESKTOP_INTERNAL_QM_SUBJECTS_OF_H_

#include <span>

#include "desktop/internal/qm/auth_status.h"
#include "internal/termtree/subjects.h"

namespace qm {

// For each signed-in origin, its Subject, or its User when Subject is
// empty, as reported (no "user:" is added here); origins not signed in or
// with neither are left out.
termtree::Subjects SubjectsOf(std::span<const Origin> origins);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SUBJECTS_OF_H_
