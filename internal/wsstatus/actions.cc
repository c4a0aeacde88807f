/*
 * Answers the public questions about workstation actions from the shared status table: may this
 * viewer use an action here, and what are its identifier and label.
 */
#include "internal/wsstatus/actions.h"

#include <string>

#include "internal/wsstatus/action_match.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {

bool WorkstationActionAvailable(const api::Object* obj, WorkstationActionSurface surface,
                                WorkstationAction action, const WorkstationViewer& viewer) {
  if (obj == nullptr) return false;
  const workstationStatusTableSpec& table = workstationStatusTable();
  // Null stands for an unknown action as well as an empty table column, so neither case gets as
  // far as predicateMatches.
  const workstationActionPredicate* predicate = actionPredicate(table, surface, action);
  return predicate != nullptr && predicateMatches(table, *obj, *predicate, viewer);
}

std::string WorkstationActionID(WorkstationAction action) {
  const workstationActionRule* rule = actionRule(workstationStatusTable(), action);
  return rule == nullptr ? std::string() : rule->ID;
}

std::string WorkstationActionLabel(WorkstationAction action) {
  const workstationActionRule* rule = actionRule(workstationStatusTable(), action);
  return rule == nullptr ? std::string() : rule->Label;
}

}  // namespace qm::wsstatus
