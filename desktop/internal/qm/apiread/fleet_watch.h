// The fleet watch: the daemon's event stream of workstations, agent
// sessions or terminal sessions, resuming where the last list read left
// off.
//
//   base::Expected<std::unique_ptr<Stream>> watch =
//       OpenFleetWatch(ctx, socket, "workstations", /*mine=*/true, doc.Cursor);
//   if (!watch) {
//     if (auto refused = FleetWatchError::As(watch.error())) Backoff(refused->Status);
//     if (base::Is(watch.error(), ErrFleetWatchScope)) ...  // no owner filter
//   }
//   // each event's data is one api::WatchEvent document
//
// Thread-safety: free functions and value types.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_FLEET_WATCH_H_
#define DESKTOP_INTERNAL_QM_APIREAD_FLEET_WATCH_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "desktop/internal/qm/apiread/watch_cursor.h"

namespace qm::apiread {

// The daemon opened a watch that asked for the caller's own objects but did
// not say that it filters them.
inline const base::Error ErrFleetWatchScope{"the daemon did not confirm the watch's owner filter"};

// The daemon answered a fleet watch with another status than 200.
struct FleetWatchError {
  int Status = 0;

  // "fleet watch answered HTTP <status>".
  std::string Error() const;
  // As an error value, recognised by As wherever it sits in an error's
  // chain of causes.
  base::Error Err() const;
  // The FleetWatchError err is, or wraps.
  static std::optional<FleetWatchError> As(const base::Error& err);
};

inline constexpr std::chrono::seconds fleetWatchOpenBound{15};
inline constexpr std::chrono::seconds fleetWatchLiveness{45};
inline constexpr std::size_t fleetWatchLineBudget = 8388608;

// Opens the fleet watch of resource from cursor, for the caller's own
// objects when mine. Open failures are Follow's; a refusal is a
// FleetWatchError; a mine watch whose answer does not list "owner-self" in
// X-Quarrymint-Watch-Scopes is closed again and fails with
// ErrFleetWatchScope.
base::Expected<std::unique_ptr<Stream>> OpenFleetWatch(const base::Context& ctx,
                                                       const std::string& socket,
                                                       std::string_view resource, bool mine,
                                                       const WatchCursor& cursor,
                                                       const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_FLEET_WATCH_H_
