/*
 * Builds a pane's status, deriving its liveness from the id and exit flags.
 */
#include "internal/termtree/session.h"

#include <string>
#include <utility>

namespace qm::termtree {

PaneStatus PaneStatusOf(std::string name, bool hasID, bool exited) {
  return PaneStatus{.Name = std::move(name), .Live = hasID && !exited, .Exited = exited};
}

}  // namespace qm::termtree
