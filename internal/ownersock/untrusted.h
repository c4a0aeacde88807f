// The refusal of a daemon socket that another user could have put there.
//
//   auto conn = qm::ownersock::DialContext(ctx, path);
//   if (!conn && base::Is(conn.error(), qm::ownersock::ErrUntrusted)) {
//     // "local daemon server is not owned by the current user"
//   }
//
// The reason (which folder, which user) goes to the application log when the
// refusal happens; callers see the one fixed sentence, which they put behind
// their own words, and may still test for the reason's own sentinels.
//
// Thread-safety: immutable values.
#ifndef INTERNAL_OWNERSOCK_UNTRUSTED_H_
#define INTERNAL_OWNERSOCK_UNTRUSTED_H_

#include "base/error.h"

namespace qm::ownersock {

inline const base::Error ErrUntrusted{"local daemon server is not owned by the current user"};

// An error whose text is ErrUntrusted's alone and which matches both
// ErrUntrusted and whatever reason matches.
base::Error untrustedError(const base::Error& reason);

}  // namespace qm::ownersock

#endif  // INTERNAL_OWNERSOCK_UNTRUSTED_H_
