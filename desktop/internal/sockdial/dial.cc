#include "desktop/internal/sockdial/dial.h"

#include <utility>

#include "base/log/log.h"
#include "base/net/socket.h"
#include "internal/ownersock/dial.h"

namespace qm::sockdial {

base::Expected<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& socket) {
  // Every refusal (an open folder, a socket or server of another user) must
  // reach desktop.log: the error the caller sees names no reason.
  ownersock::DialOptions options;
  options.Warn = [](std::string line) { base::Log(line); };
  base::Expected<base::Socket> conn = ownersock::DialContext(ctx, socket, options);
  if (!conn) return base::Fail(conn.error());
  return ConnOver(std::move(*conn));
}

}  // namespace qm::sockdial
