// The update page calls: the user's check and the installation. Neither is
// held back by a route switch.
#include "desktop/internal/bridge/appupdate/appupdate.h"

namespace qm::bridge::appupdate {

void Service::registerCalls(CallTable& table) {
  table.Add("checkForUpdates", [this](const Call&) -> CallResult {
    checkForUpdates();
    return std::string(kAnswerTrue);
  });
  table.Add("installUpdate", [this](const Call&) -> CallResult { return installUpdate(); });
}

}  // namespace qm::bridge::appupdate
