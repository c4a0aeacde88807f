// The URL-open record of the page state: the Requested URLs page and the
// Opening URLs tab of Settings, and the keys derived from it at every
// writing.
//
// The State holds one (as urlOpens) under the App lock; the Service of this
// package writes its stored keys, withURLOpenDecisions derives the rest on
// the copy written for the page.
//
// Thread-safety: a plain value; withURLOpenDecisions is a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_PAGE_H_
#define DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_PAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::bridge::urlrequests {

// The URL reads write the stored keys; Count, Subtitle, the queue hint,
// DefaultBusy and each queued row's busy flag are derived at every writing.
struct URLOpens {
  bool Open = false;
  std::vector<urlopens::Row> Queue{};
  std::vector<urlopens::Row> History{};
  bool Loaded = false;
  std::string ErrorTitle{};
  std::string Error{};
  std::int64_t Count = 0;
  std::string Subtitle{};
  std::string QueueHint{};
  std::string QueueHintLink{};
  urlopens::Default Default{};
  bool DefaultBusy = false;
  std::vector<urlopens::RuleSetRow> RuleSets{};
  bool RuleSetsLoaded = false;
  std::string RuleSetsError{};

  bool operator==(const URLOpens&) const = default;
  static const base::FieldSet<URLOpens>& JSONFields();
};

// u with the keys derived from the busy marks and its own rows: each queued
// row's busy flag, the count, the subtitle, the default's busy mark and the
// queue hint. The stored state keeps none of them.
URLOpens withURLOpenDecisions(URLOpens u, const std::optional<std::map<std::string, bool>>& busy);

}  // namespace qm::bridge::urlrequests

#endif  // DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_PAGE_H_
