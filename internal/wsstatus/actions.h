// Which workstation actions a screen offers, for one workstation and one
// viewer.
//
// Every action has one identifier and label, and per screen the name of a
// predicate: a set of conditions on the workstation (control phase, owner,
// bound device node, Available condition, configuration delivery, agent
// capabilities) and on the viewer. The desktop asks with its own device node
// and the user's subject at the workstation's origin:
//
//   qm::wsstatus::WorkstationViewer viewer{.NodeUID = own_node,
//                                          .Subject = subjects.SubjectFor(origin)};
//   bool can_start = qm::wsstatus::WorkstationActionAvailable(
//       &ws, qm::wsstatus::WorkstationActionSurfaceDesktop,
//       qm::wsstatus::WorkstationActionStart, viewer);
//   std::string label = qm::wsstatus::WorkstationActionLabel(
//       qm::wsstatus::WorkstationActionStart);  // "Start"
//
// The tables behind these answers are built once and never change; every
// function is total: it never fails, never logs, and says no (or gives an
// empty text) for anything it cannot read.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_ACTIONS_H_
#define INTERNAL_WSSTATUS_ACTIONS_H_

#include <string>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// The values are shared with the product's other programs; never renumber.
enum WorkstationAction : int {
  WorkstationActionView = 0,
  WorkstationActionStart = 1,
  WorkstationActionStop = 2,
  WorkstationActionDelete = 3,
  WorkstationActionShell = 4,
  WorkstationActionEditor = 5,
  WorkstationActionRestart = 6,
  WorkstationActionEdit = 7,
  WorkstationActionTmux = 8,
  WorkstationActionTroubleshoot = 9,
  WorkstationActionFiles = 10,
  WorkstationActionDuplicate = 11,
  WorkstationActionTerminals = 12,
  WorkstationActionOpenTerminal = 13,
};

// The screens that show workstation actions. An unknown value is taken as
// the console.
enum WorkstationActionSurface : int {
  WorkstationActionSurfaceConsole = 0,
  WorkstationActionSurfaceDesktop = 1,
  WorkstationActionSurfaceTUI = 2,
  WorkstationActionSurfaceConsoleCard = 3,
};

// The one asking.
struct WorkstationViewer {
  // The uid of the device node the viewer sits at; empty when none.
  std::string NodeUID{};
  // The viewer's subject at the workstation's origin, as reported: it is
  // stamped (termtree::StampedSubject) before any comparison.
  std::string Subject{};
  bool FileRelay = false;
  bool TerminalRelay = false;
};

// Whether surface offers action on obj to viewer. False for a missing
// object, an unknown action, and an action the surface never offers.
bool WorkstationActionAvailable(const api::Object* obj, WorkstationActionSurface surface,
                                WorkstationAction action, const WorkstationViewer& viewer);

// The action's identifier ("start") and button label ("Start"); empty for
// an action outside the table.
std::string WorkstationActionID(WorkstationAction action);
std::string WorkstationActionLabel(WorkstationAction action);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_ACTIONS_H_
