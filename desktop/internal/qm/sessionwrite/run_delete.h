// The delete of one coding-agent session through the daemon, retried on
// conflicts.
//
//   base::Expected<apiread::Doc> doc =
//       qm::sessionwrite::RunDelete(ctx, send, "alice", "fix", uid);
//   if (!doc && base::Is(doc.error(), apiread::ErrNotSent)) return RunTool();
//   Show(*doc);  // "agentsession/fix deleted", "... is being deleted", or a refusal
//
// Only a request that never reached the daemon, or an answer lost in
// transport, comes back as an error; every other outcome is a Doc.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_DELETE_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_DELETE_H_

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"

namespace qm::sessionwrite {

// Deletes the session ns/name whose UID is uid; a session of that name with
// another UID is not deleted.
base::Expected<apiread::Doc> RunDelete(const base::Context& ctx, const apiread::Exchange& send,
                                       std::string_view ns, std::string_view name,
                                       std::string_view uid);

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_DELETE_H_
