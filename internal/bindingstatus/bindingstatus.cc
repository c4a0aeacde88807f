#include "internal/bindingstatus/bindingstatus.h"

namespace qm::bindingstatus {

std::string MachineWord(std::string_view goos) { return goos == "darwin" ? "This Mac" : "This PC"; }

}  // namespace qm::bindingstatus
