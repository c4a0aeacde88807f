/*
 * Maps WatchEvent's members to JSON keys through one shared static table. Type and Revision lack
 * kOmitEmpty, so they are written even when empty or zero.
 */
#include "pkg/api/watch_event.h"

#include "base/json/record.h"

namespace qm::api {

const base::FieldSet<WatchEvent>& WatchEvent::JSONFields() {
  static const base::FieldSet<WatchEvent> fields{
      {"type", &WatchEvent::Type},
      {"error", &WatchEvent::Error, base::kOmitEmpty},
      {"errorReason", &WatchEvent::ErrorReason, base::kOmitEmpty},
      {"revision", &WatchEvent::Revision},
      {"object", &WatchEvent::Object, base::kOmitEmpty},
      {"ownedWorkstationCount", &WatchEvent::OwnedWorkstationCount, base::kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::api
