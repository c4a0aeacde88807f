// The fleet reads of the workstation pages: the user's own workstations,
// every workstation this computer may place, whether the local namespace
// holds any, and the cloud places a new workstation may use.
//
// A read asks the daemon first and runs the tool only when the request
// failed in transport; a failed answer of the daemon is kept as it is.
//
//   auto [rows, r] = qm::ListOwnWorkstations(ctx, status.NodeUID, subjects);
//   if (!r.OK()) ShowNotice(r.Notice());
//
// Every function that may run the tool takes a Launcher last (launcher.h).
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_WORKSTATION_READS_H_
#define DESKTOP_INTERNAL_QM_WORKSTATION_READS_H_

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "internal/termtree/subjects.h"

namespace qm {

inline constexpr std::chrono::seconds fleetReadTimeout{15};

// The rows are empty when the kept Result is not OK.
std::pair<std::vector<Workstation>, Result> ListOwnWorkstations(
    const base::Context& ctx, std::string_view ownNode, const termtree::Subjects& subjects,
    const Launcher& launcher = Launcher::System());

// Tool only: every workstation this computer may run, judged for a viewer
// without a node.
std::pair<std::vector<Workstation>, Result> ReadPlacements(
    const base::Context& ctx, const Launcher& launcher = Launcher::System());

// The daemon only; its error is returned unchanged.
base::Expected<bool> LocalWorkstationExists(const base::Context& ctx);

// No places and false when the kept read failed. REQUIRES: ValidName(ns)
// (a namespace that is not is refused with false and nothing is run).
std::pair<std::vector<CloudPlace>, bool> CloudPlaces(const base::Context& ctx, std::string_view ns,
                                                     const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WORKSTATION_READS_H_
