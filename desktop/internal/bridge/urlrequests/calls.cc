// The URL-open page calls: the Requested URLs page and the Opening URLs tab
// of Settings. None is held back by a route switch.
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"

namespace qm::bridge::urlrequests {

void Service::registerCalls(CallTable& table) {
  table.Add("showURLOpens", [this](const Call&) -> CallResult {
    setURLOpensOpen(true);
    return std::string(kAnswerTrue);
  });
  table.Add("leaveURLOpens", [this](const Call&) -> CallResult {
    setURLOpensOpen(false);
    return std::string(kAnswerTrue);
  });
  table.Add("approveURLOpen",
            [this](const Call& c) -> CallResult { return answerURL(argStr(c.args, 0), true); });
  table.Add("denyURLOpen",
            [this](const Call& c) -> CallResult { return answerURL(argStr(c.args, 0), false); });
  table.Add("openURLsFromWorkstation", [this](const Call& c) -> CallResult {
    return openURLsFromWorkstation(argStr(c.args, 0));
  });
  table.Add("setURLOpenDefault",
            [this](const Call& c) -> CallResult { return setURLOpenDefault(argStr(c.args, 0)); });
  table.Add("readURLOpenRules", [this](const Call&) -> CallResult {
    refreshURLRuleSets();
    return std::string(kAnswerTrue);
  });
}

}  // namespace qm::bridge::urlrequests
