// The conditions of a workstation that the status rules read, and the
// orphan mark.
//
// A condition is the first object in status.conditions whose "type" is the
// name asked for; anything else in the list is skipped. A missing object or
// condition reads as empty words:
//
//   auto [status, reason] = qm::wsstatus::AvailableCondition(&ws);
//   std::string label = qm::wsstatus::WithOrphanMark(&ws, "Ready");  // "Ready (orphaned)"
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_CONDITION_H_
#define INTERNAL_WSSTATUS_CONDITION_H_

#include <string>
#include <string_view>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// One condition's status and reason strings.
struct ConditionState {
  std::string Status{};
  std::string Reason{};

  bool operator==(const ConditionState&) const = default;
};

// The condType condition of obj; both empty when obj is null or has none.
ConditionState conditionStatusReason(const api::Object* obj, std::string_view condType);

ConditionState AvailableCondition(const api::Object* obj);
std::string AvailableMessage(const api::Object* obj);
std::string DevicePlacementMessage(const api::Object* obj);

// True when the Orphaned condition's status is "True".
bool IsOrphaned(const api::Object* obj);

// label followed by " (orphaned)" for an orphaned workstation; label
// unchanged otherwise, and always when it is empty.
std::string WithOrphanMark(const api::Object* obj, std::string_view label);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_CONDITION_H_
