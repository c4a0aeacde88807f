#include "desktop/internal/sockdial/dial.h"

#include <utility>

#include "base/net/socket.h"
#include "internal/ownersock/dial.h"

namespace qm::sockdial {

base::Expected<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& socket) {
  base::Expected<base::Socket> conn = ownersock::DialContext(ctx, socket);
  if (!conn) return base::Fail(conn.error());
  return ConnOver(std::move(*conn));
}

}  // namespace qm::sockdial
