// What the page shows for each phase of a terminal pane's connection.
//
//   std::string label = terminalPhaseLabel(phase);  // "" for unknown phases
//
// Thread-safety: immutable tables; read from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_PHASE_LABELS_H_
#define DESKTOP_INTERNAL_BRIDGE_PHASE_LABELS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qm::bridge {

// Pane phase to label; a phase that is not here has the empty label.
const std::map<std::string, std::string, std::less<>>& terminalPhaseLabels();

std::string terminalPhaseLabel(std::string_view phase);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PHASE_LABELS_H_
