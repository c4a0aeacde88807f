// Whether the Terminals route and the workstation Files tab are switched on
// for this computer, read once at start from node-settings.json.
//
//   qm::Routes routes = qm::LoadRoutes([&](std::string line) { log.Print(line); });
//   host.TerminalsRoute = routes.Terminals;
//
// A file that cannot be used costs all of it: every switch takes its default
// and warn hears why, naming the file. The Set fields tell a switch the user
// chose from one left at its default.
//
// Thread-safety: LoadRoutes keeps no state.
#ifndef DESKTOP_INTERNAL_QM_ROUTES_H_
#define DESKTOP_INTERNAL_QM_ROUTES_H_

#include <functional>
#include <string>

namespace qm {

struct Routes {
  bool Terminals = false;     // the Terminals route is on
  bool TerminalsSet = false;  // the file sets "desktop.terminals"
  bool Files = false;         // the workstation Files tab is on
  bool FilesSet = false;      // the file sets "desktop.files"

  bool operator==(const Routes&) const = default;
};

// Reads the route switches from the file in Home(). Never fails; warn, when
// given, receives one line when the file is unusable.
Routes LoadRoutes(const std::function<void(std::string)>& warn);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_ROUTES_H_
