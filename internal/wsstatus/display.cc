#include "internal/wsstatus/display.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/json/read.h"
#include "internal/wsstatus/condition.h"
#include "internal/wsstatus/phase.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

// A rule field matches the wildcard or exactly, so an empty field matches
// only an empty value.
bool fieldMatches(const workstationStatusTableSpec& table, const std::string& field,
                  std::string_view value) {
  return field == table.Wildcard || field == value;
}

std::string withPhase(const workstationStatusTableSpec& table, std::string_view text,
                      std::string_view phase) {
  std::string out;
  const std::string_view marker = table.PhaseValue;
  for (;;) {
    const std::size_t at = text.find(marker);
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += phase;
    text.remove_prefix(at + marker.size());
  }
}

std::string statusPhase(const api::Object* obj) {
  return obj == nullptr ? std::string() : base::GetString(obj->Status, "phase");
}

}  // namespace

DisplayStatus WorkstationDisplayStatus(const api::Object* obj) {
  const std::string phase = statusPhase(obj);
  if (phase.empty()) return {};
  const workstationStatusTableSpec& table = workstationStatusTable();
  if (phase != table.PhaseRunning) return {phase, phase};
  const ConditionState available = AvailableCondition(obj);
  for (const displayStatusRule& rule : table.DisplayRules) {
    if (fieldMatches(table, rule.Status, available.Status) &&
        fieldMatches(table, rule.Reason, available.Reason)) {
      return {withPhase(table, rule.Label, phase), withPhase(table, rule.OutputReason, phase)};
    }
  }
  // Only a status other than "True" or empty, with a reason no rule names,
  // gets here; the reason is then the best word there is.
  return {available.Reason, available.Reason};
}

std::string WorkstationStatusTint(const api::Object* obj) {
  const workstationStatusTableSpec& table = workstationStatusTable();
  const std::string phase = statusPhase(obj);
  const std::string status = AvailableCondition(obj).Status;
  for (const statusTintRule& rule : table.TintRules) {
    if (fieldMatches(table, rule.Phase, phase) && fieldMatches(table, rule.Status, status)) {
      return rule.Tint;
    }
  }
  return table.DefaultTint;
}

CardStatus WorkstationCardStatus(const api::Object* obj) {
  const workstationStatusTableSpec& table = workstationStatusTable();
  const workstationCardStatusRule& rule = table.CardStatus;
  std::string control = WorkstationControlPhase(obj);
  // Once the controller publishes the deletion, its own phase says more.
  const bool caughtUp =
      control == table.ControlPhases.Deleting && statusPhase(obj) == rule.PublishedDeletion;
  if (!caughtUp && std::ranges::find(rule.LeadingPhases, control) != rule.LeadingPhases.end()) {
    return {std::move(control), rule.LeadingTint};
  }
  std::string label = WorkstationDisplayStatus(obj).Label;
  if (label.empty()) label = table.ControlPhases.Unknown;
  return {std::move(label), WorkstationStatusTint(obj)};
}

}  // namespace qm::wsstatus
