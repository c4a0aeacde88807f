// The page record's field list.
#include "desktop/internal/bridge/urlrequests/page.h"

#include "base/json/record.h"

namespace qm::bridge::urlrequests {

// The list is built on the first call, which C++ makes safe across threads, and the returned
// reference stays valid from then on. A member added to URLOpens needs a row here to be part of
// this list, while the defaulted operator== picks it up by itself.
const base::FieldSet<URLOpens>& URLOpens::JSONFields() {
  static const base::FieldSet<URLOpens> fields{
      {"open", &URLOpens::Open},
      {"queue", &URLOpens::Queue},
      {"history", &URLOpens::History},
      {"loaded", &URLOpens::Loaded},
      {"errorTitle", &URLOpens::ErrorTitle, base::kOmitEmpty},
      {"error", &URLOpens::Error, base::kOmitEmpty},
      {"count", &URLOpens::Count},
      {"subtitle", &URLOpens::Subtitle},
      {"queueHint", &URLOpens::QueueHint, base::kOmitEmpty},
      {"queueHintLink", &URLOpens::QueueHintLink, base::kOmitEmpty},
      {"default", &URLOpens::Default},
      {"defaultBusy", &URLOpens::DefaultBusy, base::kOmitEmpty},
      {"ruleSets", &URLOpens::RuleSets},
      {"ruleSetsLoaded", &URLOpens::RuleSetsLoaded},
      {"ruleSetsError", &URLOpens::RuleSetsError, base::kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::bridge::urlrequests
