// Kept apart from the exchange so that code handing in its own Dialer never
// links the owner-checked dial.
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/sockdial/dial.h"

namespace qm::apiread {

const Dialer& DefaultDialer() {
  static const Dialer dial = [](const base::Context& ctx, const std::string& socket) {
    return sockdial::Dial(ctx, socket);
  };
  return dial;
}

}  // namespace qm::apiread
