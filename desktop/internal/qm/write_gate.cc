/*
 * Judges from three plain values whether the gate opens and whether the versions are skewed; a
 * stopped daemon or an unknown version makes both answers false.
 */
#include "desktop/internal/qm/write_gate.h"

namespace qm {

WriteGate WriteGate::of(bool running, std::string_view daemon_version,
                        std::string_view cli_version) {
  WriteGate gate;
  // An empty daemon version needs no test here: it can't equal a non-empty tool version.
  gate.open_ = running && !cli_version.empty() && daemon_version == cli_version;
  return gate;
}

bool daemonSkewed(bool running, std::string_view daemon_version, std::string_view cli_version) {
  return running && !cli_version.empty() && !daemon_version.empty() &&
         daemon_version != cli_version;
}

}  // namespace qm
