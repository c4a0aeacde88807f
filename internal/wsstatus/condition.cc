/*
 * Reads single conditions out of a workstation's status, checking for a null object before
 * obj->Status is touched. Status and reason go through conditionStatusReason, while the two
 * message readers make their own lookup. The Available name comes from the status table; the other
 * two names are literals here.
 */
#include "internal/wsstatus/condition.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/conditions/conditions.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {

ConditionState conditionStatusReason(const api::Object* obj, std::string_view condType) {
  if (obj == nullptr) return {};
  conditions::StatusAndReason got = conditions::StatusReason(obj->Status, condType);
  return {std::move(got.st), std::move(got.reason)};
}

ConditionState AvailableCondition(const api::Object* obj) {
  return conditionStatusReason(obj, workstationStatusTable().ConditionAvailable);
}

std::string AvailableMessage(const api::Object* obj) {
  if (obj == nullptr) return "";
  return conditions::MessageUnstructured(obj->Status, workstationStatusTable().ConditionAvailable);
}

std::string DevicePlacementMessage(const api::Object* obj) {
  if (obj == nullptr) return "";
  return conditions::MessageUnstructured(obj->Status, "DevicePlacement");
}

bool IsOrphaned(const api::Object* obj) {
  // The match is exact text, so "true" does not count as orphaned.
  return conditionStatusReason(obj, "Orphaned").Status == "True";
}

std::string WithOrphanMark(const api::Object* obj, std::string_view label) {
  std::string marked(label);
  // An empty label stays empty, so callers can still test it for "no label".
  if (!label.empty() && IsOrphaned(obj)) marked += " (orphaned)";
  return marked;
}

}  // namespace qm::wsstatus
