// Which parts of the page show, and the gate that refuses the page calls of
// parts that do not.
//
// Routes travels to the page as the "routes" key of the pushed state, with
// its five switches always written:
//
//   routeflags::Routes r{.Sessions = true, .Terminals = true};
//   base::EncodeJSON(r);
//   // {"sessions":true,"terminals":true,"projects":false,"files":false,"sharing":false}
//
// Allows is asked before every page call. Session calls follow whether agent
// sessions are installed on this computer, not the sessions switch; terminal,
// project and agent sign-in calls follow the Terminals route; file calls the
// Files route. Everything else is always allowed:
//
//   if (!routeflags::Allows(fn, host.SessionsEnabled, state.routes)) {
//     return base::Fail(fmt::format("unknown bridge function {}", base::Quote(fn)));
//   }
//
// Thread-safety: values and pure functions; use from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_ROUTES_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_ROUTES_H_

#include <span>
#include <string_view>

#include "base/json/fwd.h"

namespace qm::routeflags {

struct Routes {
  bool Sessions = false;
  bool Terminals = false;
  bool Projects = false;
  bool Files = false;
  bool Sharing = false;

  bool operator==(const Routes&) const = default;
  static const base::FieldSet<Routes>& JSONFields();
};

// Whether the page call named fn may run. Names are compared whole and
// case-sensitively.
bool Allows(std::string_view fn, bool sessionsInstalled, const Routes& routes);

// The names each switch gates, for callers that list or check them.
std::span<const std::string_view> SessionCalls();
std::span<const std::string_view> TerminalCalls();
std::span<const std::string_view> FileCalls();

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_ROUTES_H_
