/*
 * Fills one record with the words, field names and rule rows that the package's status and action
 * rules read. buildStatusTable makes it, taking the action parts from actionPredicateTable and
 * actionRuleTable and two keys from api::DomainKey, and workstationStatusTable keeps it and hands
 * out a const reference. Entries refer to each other by plain strings, such as tint and predicate
 * names, so renaming one means changing every row that uses it.
 */
#include "internal/wsstatus/table.h"

#include "pkg/api/domain.h"

namespace qm::wsstatus {
namespace {

// The outer fields are named, but the inner records are filled by position, so their strings must
// follow the field order in table.h. Swapping two still compiles: with "ReachesDeviceAnyway" and
// "False" exchanged in Reach, the lookup would ask for a condition called "False", find none, and
// report qemu as reaching its device.
workstationStatusTableSpec buildStatusTable() {
  // Rule rows overlap, with specific rows ahead of wildcard ones, an order to keep when adding
  // rows. Phase "Running" with status "True" fits both the "running" row and the later {"Running",
  // "*"} row, which gives "transitive". An empty status with an empty reason fits both the
  // "$phase" row and the last display row.
  return workstationStatusTableSpec{
      .OwnerSubjectAnnotation = api::DomainKey("subject"),
      .PullDeliveryMode = "pull",
      .PhaseRunning = "Running",
      .ConditionAvailable = "Available",
      .Wildcard = "*",
      .PhaseValue = "$phase",
      .DisplayRules =
          {
              {"True", "*", "Ready", "Ready"},
              {"", "*", "$phase", ""},
              {"*", "Configuring", "Configuring", "Configuring"},
              {"*", "ToolsInstalling", "Installing tools", "ToolsInstalling"},
              {"*", "CredentialPending", "Waiting for credentials", "CredentialPending"},
              {"*", "CredentialNotInstalled", "Credentials not installed",
               "CredentialNotInstalled"},
              {"*", "ProviderUnavailable", "Provider unavailable", "ProviderUnavailable"},
              {"*", "", "Configuring", "Configuring"},
          },
      .TintNames = {"running", "transitive", "stopped", "error"},
      .TintRules =
          {
              {"Running", "True", "running"},
              {"Running", "", "running"},
              {"Running", "*", "transitive"},
              {"Failed", "*", "error"},
              {"Stopped", "*", "stopped"},
              {"Pending", "*", "transitive"},
              {"Provisioning", "*", "transitive"},
              {"PostInstall", "*", "transitive"},
              {"Starting", "*", "transitive"},
              {"Stopping", "*", "transitive"},
              {"Terminating", "*", "transitive"},
              {"Reconfiguring", "*", "transitive"},
          },
      .DefaultTint = "stopped",
      .StatusGroups =
          {
              {"error", "Needs attention"},
              {"transitive", "In progress"},
              {"running", "Ready"},
              {"stopped", "Stopped"},
          },
      .NamespaceOwnerLabel = api::DomainKey("owner"),
      .NamespacePersonalNote = "Yours alone",
      .NamespaceTeamNote = "Team rules apply",
      .NamespacePersonalTooltip = "Namespace: yours alone, so only you use these workstations",
      .NamespaceTeamTooltip =
          "Namespace: shared with a team, whose rules apply to these workstations",
      .ControllerBehind = {"generation", "observedGeneration"},
      .ControlPhases = {"Deleting", "Stopping", "Stopped", "Starting", "Unknown"},
      .CardStatus = {{"Deleting", "Stopping", "Starting"}, "transitive", "Terminating"},
      .ProviderLabels =
          {
              {"wsl2", "WSL2"},
              {"hcs", "HCS VM"},
              {"gcp", "GCP"},
              {"gce", "GCP"},
              {"aws", "AWS"},
              {"azure", "Azure"},
              {"lima", "Lima VM"},
              {"qemu", "QEMU VM"},
              {"vz", "VZ VM"},
              {"labqemu", "Lab QEMU"},
          },
      .ProviderPlaces =
          {
              {"wsl2", "device"},
              {"hcs", "device"},
              {"lima", "device"},
              {"qemu", "device"},
              {"vz", "device"},
              {"docker", "device"},
              {"dockertest", "device"},
              {"labqemu", "lab"},
              {"gcp", "cloud"},
              {"gce", "cloud"},
              {"aws", "cloud"},
              {"azure", "cloud"},
          },
      .ActionPredicates = actionPredicateTable(),
      .Actions = actionRuleTable(),
      .RelayServedPredicate = "relayServed",
      .StartIntent = {"stopped", {"Stopped", "Stopping"}},
      .StopRequest = {"stopped",
                      "stopRequest",
                      "stopCause",
                      "Idle",
                      "RunningCap",
                      "Running",
                      {"Requested", "RunLimit"}},
      .Deadline = {"expiresAt",
                   "lifecycle",
                   "ttl",
                   "ttlAction",
                   "maxRunTime",
                   "delete",
                   "stop",
                   {"Running", "Reconfiguring"},
                   "Stops",
                   "Deletes",
                   "Ends"},
      .Reach = {{"lima", "dockertest", "wsl2", "labqemu"},
                "qemu",
                "ReachesDeviceAnyway",
                "False",
                {"stopped", "restartNonce", "stopRequest"}},
  };
}

}  // namespace

const workstationStatusTableSpec& workstationStatusTable() {
  // A function-local static is built by the first caller while other threads wait. Nothing called
  // from buildStatusTable may call workstationStatusTable, because entering the initialisation
  // again from inside it is undefined behaviour.
  static const workstationStatusTableSpec table = buildStatusTable();
  return table;
}

}  // namespace qm::wsstatus
