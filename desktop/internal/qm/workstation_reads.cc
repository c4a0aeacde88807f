/*
 * Reads workstations and cloud places and turns the raw answers into rows. Two of the reads try
 * the daemon's socket and start the tool only when that attempt yields no result; both sources
 * then go through the same parser. The placement read uses the tool alone, and the check of the
 * local namespace uses the daemon alone.
 */
#include "desktop/internal/qm/workstation_reads.h"

#include <optional>
#include <string>

#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm {

std::pair<std::vector<Workstation>, Result> ListOwnWorkstations(const base::Context& ctx,
                                                                std::string_view ownNode,
                                                                const termtree::Subjects& subjects,
                                                                const Launcher& launcher) {
  std::optional<Result> r = ReadThroughAPI([&](const std::string& socket) {
    return apiread::FleetList(ctx, socket, fleetReadTimeout, "workstations");
  });
  // An empty optional means there was no answer to keep. A Result that is not OK is still a value,
  // so a refusal by the daemon does not start the tool.
  if (!r) {
    r = RunContext(ctx, fleetReadTimeout, {"workstation", "get", "-A", "--mine", "-o", "json"},
                   launcher);
  }
  return ReadFleet(std::move(*r), ownNode, subjects);
}

std::pair<std::vector<Workstation>, Result> ReadPlacements(const base::Context& ctx,
                                                           const Launcher& launcher) {
  // The empty node and the empty subjects judge the rows for no user in particular.
  return ReadFleet(
      RunContext(ctx, fleetReadTimeout, {"workstation", "get", "-A", "-o", "json"}, launcher), "",
      termtree::Subjects());
}

base::Expected<bool> LocalWorkstationExists(const base::Context& ctx) {
  return apiread::WorkstationExists(ctx, apiSocket(), "local");
}

std::pair<std::vector<CloudPlace>, bool> CloudPlaces(const base::Context& ctx, std::string_view ns,
                                                     const Launcher& launcher) {
  // The namespace is joined to its option, but a value the tool could take
  // for something else still never reaches it.
  if (!ValidName(ns)) return {{}, false};
  std::optional<Result> r = ReadThroughAPI([&](const std::string& socket) {
    return apiread::CloudIdentities(ctx, socket, fleetReadTimeout, ns);
  });
  if (!r) {
    r = RunContext(ctx, fleetReadTimeout,
                   {"cloudidentity", "get", "--namespace=" + std::string(ns), "-o", "json"},
                   launcher);
  }
  if (!r->OK()) return {{}, false};
  // Output that can't be parsed counts as a failed read, so callers can tell it from a valid list
  // without places.
  base::Expected<std::vector<CloudPlace>> places = ParseCloudPlaces(r->Output);
  if (!places) return {{}, false};
  return {std::move(*places), true};
}

}  // namespace qm
