/*
 * Maps a binding's facts to a status word and tone through a chain of early returns, so the order
 * of the tests is the priority, and a reason that no test names can end as "Forwarding".
 */
#include "internal/bindingstatus/bindingstatus.h"

namespace qm::bindingstatus {

Status Display(const Facts& f) {
  if (f.Unapplied || f.Reason == "NodeBoundByName") return {"Binding not used", "warn"};
  if (!f.Enabled) return {"Off", "stopped"};
  if (f.Stopped) return {"Waiting", "stopped"};
  if (f.Taken || f.Reason == "Degraded") return {"Needs a look", "warn"};
  if (f.Reason == "NoForwards") return {"Nothing to forward yet", "info"};
  if (f.Reason == "SharedWorkstation") return {"Owner hasn't allowed it", "info"};
  // An unread status is tested this late so that a more specific reason, such as "NoForwards",
  // still gets its own word.
  if (!f.Read || f.Reason == "NotConnected" || f.Reason == "Pending") return {"Waiting", "stopped"};
  return {"Forwarding", "running"};
}

std::string MachineWord(std::string_view goos) { return goos == "darwin" ? "This Mac" : "This PC"; }

}  // namespace qm::bindingstatus
