// The steps behind WorkstationActionAvailable: finding an action's predicate
// for a screen, and testing a predicate against a workstation and a viewer.
//
//   const workstationActionPredicate* p =
//       actionPredicate(table, WorkstationActionSurfaceDesktop, WorkstationActionStart);
//   bool offered = p != nullptr && predicateMatches(table, ws, *p, viewer);
//
// Package-internal. Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_ACTION_MATCH_H_
#define INTERNAL_WSSTATUS_ACTION_MATCH_H_

#include <string_view>

#include "internal/wsstatus/actions.h"
#include "internal/wsstatus/table.h"
#include "pkg/api/object.h"

namespace qm::wsstatus {

// The first action rule of action, or nullptr.
const workstationActionRule* actionRule(const workstationStatusTableSpec& table,
                                        WorkstationAction action);

// The predicate surface uses for action, or nullptr when the surface never
// offers it (or the table does not know the action or the name).
const workstationActionPredicate* actionPredicate(const workstationStatusTableSpec& table,
                                                  WorkstationActionSurface surface,
                                                  WorkstationAction action);

// The tests that hold for every workstation, bound to a node or not: the
// viewer's relays, ownership, binding, delivery mode and agent capability.
bool everyRowRulesMatch(const workstationStatusTableSpec& table, const api::Object& obj,
                        const workstationActionPredicate& predicate,
                        const WorkstationViewer& viewer);

// everyRowRulesMatch, the tests of a node-bound workstation (dialing,
// owner, held reach), the control phase and the Available condition.
bool predicateMatches(const workstationStatusTableSpec& table, const api::Object& obj,
                      const workstationActionPredicate& predicate, const WorkstationViewer& viewer);

// Whether status.agent.capabilities lists capability.
bool agentReportsCapability(const api::Object& obj, std::string_view capability);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_ACTION_MATCH_H_
