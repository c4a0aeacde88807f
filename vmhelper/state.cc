/*
 * Serialises the helper's state as JSON and rewrites the state file when its state word has
 * changed.
 */
#include "vmhelper/state.h"

#include <nlohmann/json.hpp>

#include "base/files/atomic_write.h"
#include "base/json/write.h"

namespace vz {

std::string stateJSON(const StateDocument& doc) {
  // nlohmann's objects keep their keys sorted, which is the order wanted.
  nlohmann::json j = {
      {"capsulePort", doc.capsulePort}, {"networkGaveUp", doc.networkGaveUp},
      {"pid", doc.pid},                 {"sshPort", doc.sshPort},
      {"state", doc.state},             {"vmm", doc.vmm},
  };
  return base::ToJSON(j);
}

bool StateFile::write(const StateDocument& doc) {
  if (written_ == doc.state) return false;
  if (!base::WriteFileAtomic(path_, stateJSON(doc) + "\n", 0644)) return false;
  // Stored only after a successful write, so a failed one is tried again on the next call.
  written_ = doc.state;
  return true;
}

}  // namespace vz
