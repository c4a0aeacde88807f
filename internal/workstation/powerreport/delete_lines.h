// What a delete of a workstation, an agent session or a user authorisation
// prints, including the lines for a workstation bound to a member's device.
//
//   std::string out = qm::powerreport::DeleteOutcomeLine("workstation", "dev", pending);
//   for (const std::string& line : qm::powerreport::NodeBoundDeleteLines(
//            "workstation/dev", node, origin, pending, false, "")) {
//     PrintErr(line);
//   }
//
// A prefix is the text that starts a line, such as "workstation/" + name.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_DELETE_LINES_H_
#define INTERNAL_WORKSTATION_POWERREPORT_DELETE_LINES_H_

#include <string>
#include <string_view>
#include <vector>

namespace qm::powerreport {

// The origin that names this device's own store.
inline constexpr std::string_view selfOrigin = "self";

// kind/name " is being deleted" when pending, else kind/name " deleted".
std::string DeleteOutcomeLine(std::string_view kind, std::string_view name, bool pending);

// The refusal for a workstation stored both on this device and at the home
// control plane, naming the two commands that delete one or the other.
std::string TwoHomesRefusal(std::string_view name, std::string_view home);

// The change waits for the object's device; device may be empty.
std::string DeviceAwayLine(std::string_view prefix, std::string_view device);

// How to remove a device that is not coming back, with --to origin on both
// commands unless origin is empty or this device's own.
std::string NodeDeleteWayOut(std::string_view prefix, std::string_view node,
                             std::string_view origin);

// A deleted node-bound workstation leaves its machine behind on the device.
std::string NodeBoundRemovedLine(std::string_view prefix);

// The standard-error lines of a delete of a workstation bound to node:
// pending and away, the device-away line and the way out; pending and not
// away, none; done, the removed line.
std::vector<std::string> NodeBoundDeleteLines(std::string_view prefix, std::string_view node,
                                              std::string_view origin, bool pending, bool away,
                                              std::string_view device);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_DELETE_LINES_H_
