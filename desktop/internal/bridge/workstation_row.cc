/*
 * Binds the members of a row and of its buttons to the JSON names the page reads. Each table is
 * built on the first call and then shared, so the returned references stay valid. A member added
 * to the header also needs an entry here: without one it still counts in operator== but never
 * reaches the JSON.
 */
#include "desktop/internal/bridge/workstation_row.h"

#include "base/json/record.h"

namespace qm::bridge {

const base::FieldSet<RowAction>& RowAction::JSONFields() {
  static const base::FieldSet<RowAction> fields{
      {"id", &RowAction::ID},
      {"label", &RowAction::Label},
  };
  return fields;
}

const base::FieldSet<Workstation>& Workstation::JSONFields() {
  using W = Workstation;
  // Only uid and filesAction are left out when empty. The other members are written even when they
  // are empty, zero or false, so the page can read them without testing for presence. A missing
  // filesAction tells the page that the files route is off, which canFiles false alone would not,
  // since a row can lack that permission while the route is on.
  static const base::FieldSet<W> fields{
      {"origin", &W::Origin},
      {"namespace", &W::Namespace},
      {"name", &W::Name},
      {"key", &W::Key},
      {"uid", &W::UID, base::kOmitEmpty},
      {"isRuntime", &W::IsRuntime},
      {"providerLabel", &W::ProviderLabel},
      {"address", &W::Address},
      {"message", &W::Message},
      {"placement", &W::Placement},
      {"where", &W::Where},
      {"sharedWithMe", &W::SharedWithMe},
      {"facts", &W::Facts},
      {"size", &W::Size},
      {"disk", &W::Disk},
      {"deadline", &W::Deadline},
      {"idle", &W::Idle},
      {"deleteConfirm", &W::DeleteConfirm},
      {"statusLabel", &W::StatusLabel},
      {"statusClass", &W::StatusClass},
      {"buildStep", &W::BuildStep},
      {"agentKey", &W::AgentKey},
      {"canStart", &W::CanStart},
      {"canStop", &W::CanStop},
      {"canRestart", &W::CanRestart},
      {"canDuplicate", &W::CanDuplicate},
      {"canDelete", &W::CanDelete},
      {"canShell", &W::CanShell},
      {"canEditor", &W::CanEditor},
      {"canFiles", &W::CanFiles},
      {"busy", &W::Busy},
      {"editorBusy", &W::EditorBusy},
      {"startAction", &W::StartAction},
      {"stopAction", &W::StopAction},
      {"restartAction", &W::RestartAction},
      {"deleteAction", &W::DeleteAction},
      {"duplicateAction", &W::DuplicateAction},
      {"shellAction", &W::ShellAction},
      {"editorAction", &W::EditorAction},
      {"filesAction", &W::FilesAction, base::kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::bridge
