/*
 * Composes the sentences a delete prints purely from the strings and flags passed in.
 * NodeBoundDeleteLines picks which of the other builders apply to a workstation bound to a node,
 * while the outcome line and the two-places refusal are composed on their own. Names go into the
 * text unquoted and no line ends in a newline, so both are left to the caller.
 */
#include "internal/workstation/powerreport/delete_lines.h"

#include <string>

namespace qm::powerreport {

std::string DeleteOutcomeLine(std::string_view kind, std::string_view name, bool pending) {
  std::string line = std::string(kind) + "/" + std::string(name);
  return line + (pending ? " is being deleted" : " deleted");
}

std::string TwoHomesRefusal(std::string_view name, std::string_view home) {
  const std::string n(name);
  const std::string h(home);
  return "workstation/" + n + " is held in two places: stored on this device and at " + h +
         ". Run `qm workstation delete " + n +
         " --to self` to delete the one on this device, or `qm workstation delete " + n + " --to " +
         h + "` to delete the one at " + h;
}

std::string DeviceAwayLine(std::string_view prefix, std::string_view device) {
  // The commas travel with the name: "mac-1" gives "its device, mac-1, is not active", an empty
  // device "its device is not active".
  const std::string where =
      device.empty() ? std::string("its device") : "its device, " + std::string(device) + ",";
  return std::string(prefix) + ": " + where +
         " is not active. The change takes effect once that device is back.";
}

std::string NodeDeleteWayOut(std::string_view prefix, std::string_view node,
                             std::string_view origin) {
  // The leading space is part of target, so an empty one leaves both commands well formed and
  // "acme" turns them into "... --to acme".
  const std::string target =
      origin.empty() || origin == selfOrigin ? std::string() : " --to " + std::string(origin);
  return std::string(prefix) +
         ": if that device is not coming back, delete its node with `qm nodeinfo delete " +
         std::string(node) + target +
         "`. That removes every workstation and model endpoint bound to it. Run `qm get "
         "nodeinfo" +
         target + "` to list device registrations.";
}

std::string NodeBoundRemovedLine(std::string_view prefix) {
  return std::string(prefix) +
         ": the workstation is gone. Its machine stays on the member's device as an orphaned "
         "workstation.";
}

std::vector<std::string> NodeBoundDeleteLines(std::string_view prefix, std::string_view node,
                                              std::string_view origin, bool pending, bool away,
                                              std::string_view device) {
  // Tested before away, so a finished delete gives the removed line whatever away and device hold.
  if (!pending) return {NodeBoundRemovedLine(prefix)};
  if (!away) return {};
  return {DeviceAwayLine(prefix, device), NodeDeleteWayOut(prefix, node, origin)};
}

}  // namespace qm::powerreport
