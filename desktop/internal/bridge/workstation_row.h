// Workstation: one row of the Workstations screen (and the local runtime
// card) as the page draws it. Every word, permitted action and busy mark is
// decided before it reaches the page; the page shows the row unchanged.
//
//   Workstation row;
//   row.Namespace = model.Namespace;
//   row.Name = model.Name;
//   row.CanStart = model.CanStart();
//   row.StartAction = {"start", "Start"};
//   state.Workstations.push_back(std::move(row));
//
// The rows are folded from the fleet model (qm::Workstation) by the fleet
// code; this file holds the record and its JSON layout only.
//
// Thread-safety: a plain value.
#ifndef DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROW_H_
#define DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/fleet.h"

namespace qm::bridge {

// A button of a row: the action's identifier and its label.
struct RowAction {
  std::string ID{};
  std::string Label{};

  bool operator==(const RowAction&) const = default;
  static const base::FieldSet<RowAction>& JSONFields();
};

struct Workstation {
  // The control plane the row came from ("" or "self" for this computer).
  std::string Origin{};
  // The workstation's uid, which the agent sign-in drawer names; left out
  // when unknown.
  std::string UID{};
  std::string Namespace{};
  std::string Name{};
  // The row's identity: two control planes may hold a workstation of the
  // same namespace and name, so the page keys, selects and links rows by
  // this (workstationRowKey), never by namespace and name alone.
  std::string Key{};
  bool IsRuntime = false;
  std::string ProviderLabel{};
  std::string Address{};
  std::string Message{};
  std::string Placement{};
  std::string Where{};
  // Someone else's workstation that reaches the user through a share; the
  // page notices when one newly appears and offers to open it.
  bool SharedWithMe = false;
  // Always written as a list, [] when there are none.
  std::optional<std::vector<std::string>> Facts = std::vector<std::string>{};
  std::string Size{};
  std::string Disk{};
  std::string Deadline{};
  std::string Idle{};
  qm::DeleteConfirm DeleteConfirm{};
  std::string StatusLabel{};
  std::string StatusClass{};
  std::int64_t BuildStep = 0;
  std::string AgentKey{};
  bool CanStart = false;
  bool CanStop = false;
  bool CanRestart = false;
  bool CanDuplicate = false;
  bool CanDelete = false;
  bool CanShell = false;
  bool CanEditor = false;
  bool CanFiles = false;
  bool Busy = false;
  bool EditorBusy = false;
  RowAction StartAction{};
  RowAction StopAction{};
  RowAction RestartAction{};
  RowAction DeleteAction{};
  RowAction DuplicateAction{};
  RowAction ShellAction{};
  RowAction EditorAction{};
  // Present only while the files route is on.
  std::optional<RowAction> FilesAction{};

  bool operator==(const Workstation&) const = default;
  static const base::FieldSet<Workstation>& JSONFields();
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROW_H_
