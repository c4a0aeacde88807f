// The status table: every constant the workstation status and action rules
// read, in one record.
//
// The rules of this package are data, shared word for word with the
// product's other screens, so they are kept as tables rather than spread
// through code. The record is built once, on first use, and is immutable
// afterwards; every rule reads it through workstationStatusTable():
//
//   const workstationStatusTableSpec& table = workstationStatusTable();
//   for (const statusTintRule& rule : table.TintRules) ...
//
// Package-internal: code outside internal/wsstatus uses the rule functions.
//
// Thread-safety: the record is const after its thread-safe first build.
#ifndef INTERNAL_WSSTATUS_TABLE_H_
#define INTERNAL_WSSTATUS_TABLE_H_

#include <string>
#include <vector>

#include "internal/wsstatus/actions.h"

namespace qm::wsstatus {

// "*" in a rule field matches anything, an empty field only an empty value,
// and "$phase" in a label stands for the workstation's phase.
struct displayStatusRule {
  std::string Status{};
  std::string Reason{};
  std::string Label{};
  std::string OutputReason{};
};

// Phase is matched against status.phase, Status against the Available
// condition's status.
struct statusTintRule {
  std::string Phase{};
  std::string Status{};
  std::string Tint{};
};

struct workstationStatusGroupRule {
  std::string Tint{};
  std::string Label{};
};

struct controllerBehindFields {
  std::string Generation{};
  std::string ObservedGeneration{};
};

struct workstationControlPhases {
  std::string Deleting{};
  std::string Stopping{};
  std::string Stopped{};
  std::string Starting{};
  std::string Unknown{};
};

struct workstationCardStatusRule {
  // Control phases the card shows as they are, ahead of the display status.
  std::vector<std::string> LeadingPhases{};
  std::string LeadingTint{};
  // The status.phase that shows the controller has taken up a deletion.
  std::string PublishedDeletion{};
};

struct workstationProviderLabelRule {
  std::string Provider{};
  std::string Label{};
};

struct workstationProviderPlaceRule {
  std::string Provider{};
  std::string Place{};
};

// A named set of conditions an action needs. Phase lists are compared with
// the control phase ignoring case; the flags are described where they are
// tested (action_match.cc).
struct workstationActionPredicate {
  std::string Name{};
  std::vector<std::string> Phases{};
  std::vector<std::string> ExcludedPhases{};
  bool RequiresAvailable = false;
  bool Dials = false;
  bool OwnerOnly = false;
  bool HeldUnlessBoundHere = false;
  bool OwnerEveryRow = false;
  bool NotAnothersRow = false;
  bool UnboundOnly = false;
  bool PullDelivery = false;
  std::string AgentCapability{};
  bool ViewerFileRelay = false;
  bool ViewerTerminalRelay = false;
};

// One action and its predicate per screen; an empty name means the screen
// never offers it.
struct workstationActionRule {
  WorkstationAction Action = WorkstationActionView;
  std::string ID{};
  std::string Label{};
  std::string ConsolePredicate{};
  std::string DesktopPredicate{};
  std::string ConsoleCardPredicate{};
  std::string TUIPredicate{};
};

struct workstationStartIntentRule {
  std::string StoppedField{};
  std::vector<std::string> DownPhases{};
};

struct workstationStopRequestRule {
  std::string StoppedField{};
  std::string TokenField{};
  std::string CauseField{};
  std::string IdleCause{};
  std::string RunningCapCause{};
  std::string PendingPhase{};
  std::vector<std::string> FinalCauses{};
};

struct workstationDeadlineRule {
  std::string ExpiresAtField{};
  std::string LifecycleField{};
  std::string TTLField{};
  std::string ActionField{};
  std::string RunLimitField{};
  std::string DeleteAction{};
  std::string StopAction{};
  std::vector<std::string> RunPhases{};
  std::string StopsVerb{};
  std::string DeletesVerb{};
  std::string EndsVerb{};
};

struct workstationReachRule {
  // Providers whose workstations always reach their device.
  std::vector<std::string> HeldProviders{};
  // The provider whose reach its ReachesDeviceAnyway condition decides.
  std::string ConditionalProvider{};
  std::string Condition{};
  std::string ClearedStatus{};
  // Exactly the spec fields the power writes set.
  std::vector<std::string> PowerFields{};
};

struct workstationStatusTableSpec {
  std::string OwnerSubjectAnnotation{};
  std::string PullDeliveryMode{};
  std::string PhaseRunning{};
  std::string ConditionAvailable{};
  std::string Wildcard{};
  std::string PhaseValue{};
  std::vector<displayStatusRule> DisplayRules{};
  std::vector<std::string> TintNames{};
  std::vector<statusTintRule> TintRules{};
  std::string DefaultTint{};
  std::vector<workstationStatusGroupRule> StatusGroups{};
  std::string NamespaceOwnerLabel{};
  std::string NamespacePersonalNote{};
  std::string NamespaceTeamNote{};
  std::string NamespacePersonalTooltip{};
  std::string NamespaceTeamTooltip{};
  controllerBehindFields ControllerBehind{};
  workstationControlPhases ControlPhases{};
  workstationCardStatusRule CardStatus{};
  std::vector<workstationProviderLabelRule> ProviderLabels{};
  std::vector<workstationProviderPlaceRule> ProviderPlaces{};
  std::vector<workstationActionPredicate> ActionPredicates{};
  std::vector<workstationActionRule> Actions{};
  std::string RelayServedPredicate{};
  workstationStartIntentRule StartIntent{};
  workstationStopRequestRule StopRequest{};
  workstationDeadlineRule Deadline{};
  workstationReachRule Reach{};
};

// The one status table.
const workstationStatusTableSpec& workstationStatusTable();

// The action parts of the table (action_table.cc).
std::vector<workstationActionPredicate> actionPredicateTable();
std::vector<workstationActionRule> actionRuleTable();

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_TABLE_H_
