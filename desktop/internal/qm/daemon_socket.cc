#include "desktop/internal/qm/daemon_socket.h"

#include "desktop/internal/qm/apiread/fleet_watch.h"
#include "desktop/internal/qm/home.h"
#include "internal/cli/localapi/socket_path.h"

namespace qm {

std::string apiSocket() {
  // The desktop application answers to the system word "darwin": its
  // daemon serves a unix socket there, as on every system but windows.
  return localapi::socketPath("darwin", Home());
}

base::Expected<apiread::Answer> Exchange(const base::Context& ctx, const localapi::Request& req,
                                         std::string_view body) {
  return apiread::Send(ctx, apiSocket(), req, body);
}

apiread::Exchange socketExchange() { return apiread::socketExchange(apiSocket()); }

base::Expected<std::unique_ptr<apiread::Stream>> OpenFleetWatch(
    const base::Context& ctx, std::string_view resource, bool mine,
    const apiread::WatchCursor& cursor) {
  return apiread::OpenFleetWatch(ctx, apiSocket(), resource, mine, cursor);
}

base::Expected<std::string> SaveSessionBundle(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, std::string_view uid,
                                              const apiread::SavePathChooser& choose) {
  return apiread::SaveBundle(ctx, apiSocket(), ns, name, uid, choose);
}

}  // namespace qm
