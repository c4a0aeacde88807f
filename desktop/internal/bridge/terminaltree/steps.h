// The steps from the shown session to its neighbours in the drawn tree, and
// which of them the attach pool keeps attached ahead of time.
//
//   Steps steps = terminaltree::StepsOf(drawn, listed, fleet, &visits, shown,
//                                       folds.For("terminals"));
//   pool.Keep(terminaltree::Neighbors(steps));
//
// Thread-safety: pure functions; called with the App lock held.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_STEPS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_STEPS_H_

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/records.h"
#include "desktop/internal/qm/fleet.h"

namespace qm::terminaltree {

// collapsed: the folded rows of the "terminals" section; empty for the
// "projects" section. v may be null (no visits).
Steps StepsOf(const std::vector<Row>& drawn, const Sessions& listed,
              std::span<const Workstation> fleet, const Visits* v, const TerminalKey& k,
              const std::set<std::string>& collapsed);

// Whether the session step leads to may be attached ahead of time.
bool mayStart(const std::vector<Row>& drawn, const Sessions& listed,
              std::span<const Workstation> fleet, const std::optional<api::TerminalTreeStep>& step);

// The next, then the previous session, when present.
std::vector<terminalpool::Neighbor> Neighbors(const Steps& steps);

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_STEPS_H_
