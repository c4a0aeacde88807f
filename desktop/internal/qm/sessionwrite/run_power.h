// One session verb applied through the daemon, retried on conflicts.
//
//   base::Expected<apiread::Doc> doc =
//       qm::sessionwrite::RunPower(ctx, send, qm::sessionwrite::Stop(), "alice", "fix", uid);
//   if (!doc && base::Is(doc.error(), apiread::ErrNotSent)) return RunTool();
//   Show(*doc);  // the report lines, exit code 1 when the write failed
//
// Only a request that never reached the daemon, or an answer lost in
// transport, comes back as an error; every other outcome is a Doc.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_POWER_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_POWER_H_

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"

namespace qm::sessionwrite {

inline const base::Error errStoppedAnswering{
    "the daemon stopped answering before this could be tried again, and nothing was changed"};

// Applies p to the session ns/name whose UID is uid; a session of that name
// with another UID is not written.
base::Expected<apiread::Doc> RunPower(const base::Context& ctx, const apiread::Exchange& send,
                                      const Power& p, std::string_view ns, std::string_view name,
                                      std::string_view uid);

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_POWER_H_
