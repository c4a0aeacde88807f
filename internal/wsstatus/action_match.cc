/*
 * Decides whether one action is offered for one workstation and viewer. The lookup goes from the
 * action to its rule, from the rule and the surface to a predicate name, and from the name to the
 * predicate; a null at one of these steps means the action is not offered. Matching then treats
 * the predicate's fields as conditions that must all hold, and a field left at its default asks
 * for nothing. everyRowRulesMatch runs first, then the tests for node-bound rows, the control
 * phase and the Available condition.
 */
#include "internal/wsstatus/action_match.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read.h"
#include "internal/termtree/stamp.h"
#include "internal/wsstatus/condition.h"
#include "internal/wsstatus/phase.h"
#include "internal/wsstatus/reach.h"
#include "internal/wsstatus/text_fold.h"

namespace qm::wsstatus {
namespace {

const std::string& predicateName(const workstationActionRule& rule,
                                 WorkstationActionSurface surface) {
  // The console leaves the switch by break, and a value outside the enum matches no case, so both
  // reach the return at the end.
  switch (surface) {
    case WorkstationActionSurfaceDesktop:
      return rule.DesktopPredicate;
    case WorkstationActionSurfaceTUI:
      return rule.TUIPredicate;
    case WorkstationActionSurfaceConsoleCard:
      return rule.ConsoleCardPredicate;
    case WorkstationActionSurfaceConsole:
      break;
  }
  return rule.ConsolePredicate;
}

std::string_view ownerAnnotation(const workstationStatusTableSpec& table, const api::Object& obj) {
  const auto& annotations = obj.Metadata.Annotations;
  const auto it = annotations.find(table.OwnerSubjectAnnotation);
  // The view points into obj's annotations and must not outlive obj. A missing annotation reads as
  // an empty owner.
  return it == annotations.end() ? std::string_view() : std::string_view(it->second);
}

bool anyEqualFold(const std::vector<std::string>& words, std::string_view phase) {
  for (const std::string& word : words) {
    if (equalFoldASCII(phase, word)) return true;
  }
  return false;
}

}  // namespace

const workstationActionRule* actionRule(const workstationStatusTableSpec& table,
                                        WorkstationAction action) {
  for (const workstationActionRule& rule : table.Actions) {
    if (rule.Action == action) return &rule;
  }
  return nullptr;
}

const workstationActionPredicate* actionPredicate(const workstationStatusTableSpec& table,
                                                  WorkstationActionSurface surface,
                                                  WorkstationAction action) {
  const workstationActionRule* rule = actionRule(table, action);
  if (rule == nullptr) return nullptr;
  const std::string& name = predicateName(*rule, surface);
  if (name.empty()) return nullptr;
  for (const workstationActionPredicate& predicate : table.ActionPredicates) {
    if (predicate.Name == name) return &predicate;
  }
  return nullptr;
}

bool agentReportsCapability(const api::Object& obj, std::string_view capability) {
  for (const nlohmann::json& item : base::GetArray(obj.Status, "agent", "capabilities")) {
    // The type test has to come first, because get_ref throws on an item that is not a string.
    if (item.is_string() && item.get_ref<const std::string&>() == capability) return true;
  }
  return false;
}

bool everyRowRulesMatch(const workstationStatusTableSpec& table, const api::Object& obj,
                        const workstationActionPredicate& predicate,
                        const WorkstationViewer& viewer) {
  if (predicate.ViewerFileRelay && !viewer.FileRelay) return false;
  if (predicate.ViewerTerminalRelay && !viewer.TerminalRelay) return false;
  const std::string subject = termtree::StampedSubject(viewer.Subject);
  const std::string_view owner = ownerAnnotation(table, obj);
  // An empty subject fails here even when the owner is empty too. The next test is looser and lets
  // the row through when either side is empty: with no annotation, "alice" fails this one but
  // passes that one.
  if (predicate.OwnerEveryRow && (subject.empty() || subject != owner)) return false;
  // Delete is refused only on a row that is known to be someone else's.
  if (predicate.NotAnothersRow && !subject.empty() && !owner.empty() && subject != owner) {
    return false;
  }
  if (predicate.UnboundOnly && !base::GetString(obj.Spec, "node").empty()) return false;
  // The comparison is exact, so "Pull" does not count as "pull".
  if (predicate.PullDelivery &&
      base::GetString(obj.Status, "delivery", "configDelivery") != table.PullDeliveryMode) {
    return false;
  }
  if (!predicate.AgentCapability.empty() &&
      !agentReportsCapability(obj, predicate.AgentCapability)) {
    return false;
  }
  return true;
}

bool predicateMatches(const workstationStatusTableSpec& table, const api::Object& obj,
                      const workstationActionPredicate& predicate,
                      const WorkstationViewer& viewer) {
  if (!everyRowRulesMatch(table, obj, predicate, viewer)) return false;

  // A workstation bound to a device node is that device's: reaching it, and
  // changing it, is for its owner and from that device.
  const std::string node = base::GetString(obj.Spec, "node");
  if (!node.empty()) {
    // A viewer at no node has an empty NodeUID, which can't equal the non-empty node, so dialing
    // is refused.
    if (predicate.Dials && viewer.NodeUID != node) return false;
    // Unlike OwnerEveryRow, two empty values are equal here, so a viewer without a subject counts
    // as the owner of a bound row that has no annotation.
    if (predicate.OwnerOnly &&
        termtree::StampedSubject(viewer.Subject) != ownerAnnotation(table, obj)) {
      return false;
    }
    if (predicate.HeldUnlessBoundHere && viewer.NodeUID != node &&
        ReachesDeviceAnywayRow(obj.Spec, obj.Status)) {
      return false;
    }
  }

  // An empty Phases list allows any phase, while an empty ExcludedPhases list refuses none. Phases
  // compare by ASCII fold, so "stopped" matches "Stopped".
  if (!predicate.Phases.empty() || !predicate.ExcludedPhases.empty()) {
    const std::string phase = WorkstationControlPhase(&obj);
    if (!predicate.Phases.empty() && !anyEqualFold(predicate.Phases, phase)) return false;
    if (anyEqualFold(predicate.ExcludedPhases, phase)) return false;
  }

  // Anything but exactly "True" fails, including "False" and a condition that is absent.
  if (predicate.RequiresAvailable && AvailableCondition(&obj).Status != "True") {
    return false;
  }
  return true;
}

}  // namespace qm::wsstatus
