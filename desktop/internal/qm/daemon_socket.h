// The daemon socket of this application and the senders built on it.
//
//   base::Expected<qm::apiread::Answer> got = qm::Exchange(ctx, req, body);
//   qm::apiread::Exchange send = qm::socketExchange();  // bound to today's socket
//   auto watch = qm::OpenFleetWatch(ctx, "workstations", /*mine=*/true, cursor);
//   auto word = qm::SaveSessionBundle(ctx, "alice", "fix", uid, choose);
//
// The socket is <home>/api.sock (moved into a private folder when that path
// is too long), worked out from Home() on every call, so a changed
// QUARRYMINT_HOME takes effect at once. Connections go through the
// owner-checked dial.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_DAEMON_SOCKET_H_
#define DESKTOP_INTERNAL_QM_DAEMON_SOCKET_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/save_bundle.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "desktop/internal/qm/apiread/watch_cursor.h"
#include "internal/cli/localapi/request.h"

namespace qm {

// The daemon API socket of this application.
std::string apiSocket();

// apiread::Send on apiSocket(); an apiread::Exchange.
base::Expected<apiread::Answer> Exchange(const base::Context& ctx, const localapi::Request& req,
                                         std::string_view body);

// An apiread::Exchange on the socket path worked out now, once.
apiread::Exchange socketExchange();

// The fleet watch of resource on apiSocket() (apiread::OpenFleetWatch).
base::Expected<std::unique_ptr<apiread::Stream>> OpenFleetWatch(const base::Context& ctx,
                                                                std::string_view resource,
                                                                bool mine,
                                                                const apiread::WatchCursor& cursor);

// apiread::SaveBundle on apiSocket(): the record of session ns/name saved
// where choose says.
base::Expected<std::string> SaveSessionBundle(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, std::string_view uid,
                                              const apiread::SavePathChooser& choose);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DAEMON_SOCKET_H_
