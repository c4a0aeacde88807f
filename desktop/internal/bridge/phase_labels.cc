/*
 * Maps a terminal pane's phase to its page text through one constant table.
 */
#include "desktop/internal/bridge/phase_labels.h"

namespace qm::bridge {

const std::map<std::string, std::string, std::less<>>& terminalPhaseLabels() {
  // Built on first use and never deleted, so the returned reference stays valid even during
  // program exit.
  static const auto* const labels = new std::map<std::string, std::string, std::less<>>{
      {"listening", "Connecting to the session's terminal server."},
      {"connected", ""},
      {"closed", "The connection to the pane has closed."},
      {"expired", "The page did not connect before the pane's ticket expired."},
      {"refused", "The relay refused the page's connection."},
      {"gone", ""},
  };
  return *labels;
}

// An empty result does not mean unknown: "connected" and "gone" are listed with empty labels.
std::string terminalPhaseLabel(std::string_view phase) {
  const auto& labels = terminalPhaseLabels();
  auto it = labels.find(phase);
  return it == labels.end() ? std::string() : it->second;
}

}  // namespace qm::bridge
