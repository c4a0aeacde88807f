// The keys of the URL-open page that follow from the busy marks and the
// rows, derived on the copy written for the page.
#include <string>

#include "desktop/internal/bridge/urlrequests/page.h"

namespace qm::bridge::urlrequests {

URLOpens withURLOpenDecisions(URLOpens u, const std::optional<std::map<std::string, bool>>& busy) {
  // No map, no entry and an entry stored as false all count as not busy.
  auto marked = [&busy](const std::string& key) {
    if (!busy) return false;
    auto it = busy->find(key);
    return it != busy->end() && it->second;
  };
  for (urlopens::Row& row : u.Queue) {
    // A mark on the workstation covers all its rows: "urlopen-all:team/a" makes each queued row of
    // team/a busy, whatever its ID.
    row.Busy = marked("urlopen:" + row.ID) || marked("urlopen-all:" + row.Workstation);
  }
  u.Count = static_cast<std::int64_t>(u.Queue.size());
  // With an empty queue and no loaded history neither branch runs, and Subtitle keeps the value it
  // came in with.
  if (!u.Queue.empty()) {
    u.Subtitle = std::to_string(u.Count) + " waiting for you";
  } else if (u.Loaded) {
    u.Subtitle = u.History.size() == 1 ? "1 URL" : std::to_string(u.History.size()) + " URLs";
  }
  u.DefaultBusy = marked("urlDefault");
  // Cleared first, so a hint already in u cannot outlast the conditions below.
  u.QueueHint.clear();
  u.QueueHintLink.clear();
  if (u.Queue.empty() && u.RuleSetsLoaded && u.RuleSetsError.empty() && u.Default.CanChange &&
      u.Default.Value == "open") {
    u.QueueHint =
        "A URL no other rule set decides opens as soon as it arrives. Set \"When a "
        "workstation opens a URL\" to Queue on the Opening URLs tab in Settings and each one "
        "waits here, for up to 10 minutes, for you to approve or deny it.";
    u.QueueHintLink = "Open Settings";
  }
  return u;
}

}  // namespace qm::bridge::urlrequests
