// The action and predicate tables of the status table.
#include <string>
#include <vector>

#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

// Control phases in which a workstation has nothing left to stop. The empty
// entry never matches a control phase; it is kept so the lists read the same
// as on the other screens.
std::vector<std::string> notStoppable() {
  return {"Stopped", "Failed", "Terminating", "Deleting", "Unknown", ""};
}

}  // namespace

std::vector<workstationActionPredicate> actionPredicateTable() {
  return {
      {.Name = "always"},
      {.Name = "start", .Phases = {"Stopped", "Failed"}},
      {.Name = "stop", .ExcludedPhases = notStoppable()},
      {.Name = "shell", .Phases = {"Running"}, .RequiresAvailable = true, .Dials = true},
      {.Name = "dial", .Dials = true},
      {.Name = "power", .OwnerOnly = true},
      {.Name = "startOwned", .Phases = {"Stopped", "Failed"}, .OwnerOnly = true},
      {.Name = "stopOwned", .ExcludedPhases = notStoppable(), .OwnerOnly = true},
      // A failed workstation can still be restarted.
      {.Name = "restartOwned",
       .ExcludedPhases = {"Stopped", "Terminating", "Deleting", "Unknown", ""},
       .OwnerOnly = true},
      {.Name = "edit", .OwnerOnly = true, .HeldUnlessBoundHere = true},
      {.Name = "editHere", .HeldUnlessBoundHere = true},
      {.Name = "files",
       .Phases = {"Running"},
       .RequiresAvailable = true,
       .Dials = true,
       .OwnerEveryRow = true},
      {.Name = "fileRelay",
       .OwnerEveryRow = true,
       .UnboundOnly = true,
       .PullDelivery = true,
       .AgentCapability = "file-relay",
       .ViewerFileRelay = true},
      {.Name = "terminalRelay", .OwnerEveryRow = true, .ViewerTerminalRelay = true},
      {.Name = "relayServed", .UnboundOnly = true, .PullDelivery = true},
      {.Name = "terminalRelayServed",
       .UnboundOnly = true,
       .PullDelivery = true,
       .ViewerTerminalRelay = true},
      {.Name = "deleteOwned", .NotAnothersRow = true},
      {.Name = "unbound", .UnboundOnly = true},
  };
}

std::vector<workstationActionRule> actionRuleTable() {
  // Columns: action, id, label, then the predicate on the console, the
  // desktop, the console's cards and the terminal interface.
  return {
      {WorkstationActionView, "view", "View", "always", "", "", ""},
      {WorkstationActionStart, "start", "Start", "power", "startOwned", "startOwned", "start"},
      {WorkstationActionStop, "stop", "Stop", "power", "stopOwned", "stopOwned", "stop"},
      {WorkstationActionDelete, "delete", "Delete", "deleteOwned", "deleteOwned", "deleteOwned",
       "always"},
      {WorkstationActionShell, "shell", "Open a shell", "", "shell", "shell", "dial"},
      {WorkstationActionEditor, "editor", "Open in VS Code", "", "shell", "shell", ""},
      {WorkstationActionRestart, "restart", "Restart", "power", "restartOwned", "restartOwned",
       "always"},
      {WorkstationActionEdit, "edit", "Edit", "edit", "edit", "", "editHere"},
      {WorkstationActionTmux, "tmux", "Open tmux", "", "", "", "dial"},
      {WorkstationActionTroubleshoot, "troubleshoot", "Troubleshoot", "", "shell", "", "dial"},
      {WorkstationActionFiles, "files", "Files", "fileRelay", "files", "fileRelay", ""},
      {WorkstationActionDuplicate, "duplicate", "Duplicate", "", "always", "unbound", ""},
      {WorkstationActionTerminals, "terminals", "Terminals", "terminalRelay", "", "terminalRelay",
       ""},
      {WorkstationActionOpenTerminal, "openTerminal", "Open", "terminalRelayServed", "dial",
       "terminalRelayServed", ""},
  };
}

}  // namespace qm::wsstatus
