// The editor action: "Open in VS Code" on one workstation row.
//
// The tool's editor command runs in a task of its own; a second open of the
// same row while one runs is ignored (the page call still answers true), so
// a double click starts the editor once:
//
//   editorAction("team", "web");  // "editor:team/web" busy until the tool ends
//
// When the tool says ssh cannot resolve the workstation's host alias and the
// ssh include is not installed, the message names the setting that fixes it.
#include <fmt/format.h>

#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::bridge {

namespace {

std::string aliasUnresolvedMessage(std::string_view name) {
  return fmt::format(
      "VS Code can't reach {}: ssh can't find it by name. Turn on \"Reach workstations with "
      "standard ssh\" in Settings, then open it again.",
      name);
}

// The text before the first line break of the trimmed output.
std::string firstOutputLine(const std::string& out) {
  const std::size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const std::size_t end = out.find_last_not_of(" \t\r\n");
  std::string_view trimmed(out.data() + begin, end - begin + 1);
  std::string_view first = trimmed.substr(0, trimmed.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(first);
}

}  // namespace

CallResult App::editorAction(const std::string& ns, const std::string& name) {
  if (base::Expected<> ok = checkWorkstation(ns, name); !ok) {
    return std::unexpected(callreply::CallError(ok.error()));
  }
  if (!beginEditorAction(ns, name)) return std::string(kAnswerTrue);
  push();
  spawnAction(editorBusyKey(ns, name), [this, ns, name] {
    const qm::Result result = qm::OpenEditor(ctx_, ns, name);
    bool includeOff = false;
    if (result.ExitCode == editorAliasUnresolvedExit && host_.SSHConfig) {
      const base::Expected<sshinclude::Report> report = host_.SSHConfig();
      includeOff = report.has_value() && !report->OK();
    }
    finishEditorAction(ns, name, result, includeOff);
    push();
  });
  return std::string(kAnswerTrue);
}

bool App::beginEditorAction(const std::string& ns, const std::string& name) {
  std::lock_guard lock(mu_);
  const std::string key = editorBusyKey(ns, name);
  if (state_.Busy && state_.Busy->contains(key)) return false;
  setBusyLocked(key, true);
  markEditorBusyLocked(ns, name, true);
  return true;
}

void App::finishEditorAction(const std::string& ns, const std::string& name,
                             const qm::Result& result, bool includeOff) {
  std::lock_guard lock(mu_);
  // The message belongs to the row, not to the editor's busy key.
  const std::string row = workstationBusyKey(ns, name);
  setBusyLocked(editorBusyKey(ns, name), false);
  markEditorBusyLocked(ns, name, false);
  if (!result.OK()) {
    if (result.ExitCode == editorAliasUnresolvedExit && includeOff) {
      setActionErrorLocked(aliasUnresolvedMessage(name), row);
    } else {
      setActionErrorLocked(result.Reason(), row);
    }
    return;
  }
  if (const std::string notice = result.Notice(); !notice.empty()) {
    // Whatever the editor command says on a clean run is worth a look.
    setActionErrorLocked(notice, row);
    return;
  }
  if (const std::string first = firstOutputLine(result.Output); !first.empty()) {
    if (!otherRowsFailureStandsLocked(row)) setActionNoticeLocked(first, row);
    return;
  }
  clearActionErrorLocked(row);
}

}  // namespace qm::bridge
