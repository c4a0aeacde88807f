// The workstation-file actions: update a workstation from its file, copy a
// workstation, and create one from a file.
//
// They run in the page call's own task, so the page's answer waits for the
// tool; the row (or "createWorkstation") is busy meanwhile. A failure
// rejects the page call with the callee's sentence and writes no action
// error; a success starts a fleet read and answers a small map:
//
//   base::Expected<fileActionAnswer> a = updateWorkstation("team", "web", yaml);
//   // {"output": "workstation.../web configured"}
//
// Names are checked before anything is saved or run: the file is saved as
// workstations/<namespace>/<name>.yaml, so a name of the object-name rule
// is what keeps it inside that folder.
#include <string>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "desktop/internal/qm/workstation_actions.h"
#include "desktop/internal/qm/workstation_create.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kCreateWorkstationBusy = "createWorkstation";

}  // namespace

base::Expected<fileActionAnswer> App::fileAction(
    const std::string& key, std::string_view refreshLabel,
    const std::function<base::Expected<fileActionAnswer>()>& work) {
  setBusy(key, true);
  base::Expected<fileActionAnswer> answer = work();
  if (answer) spawnAction(refreshLabel, [this] { refreshFleet(); });
  setBusy(key, false);
  return answer;
}

base::Expected<fileActionAnswer> App::updateWorkstation(const std::string& ns,
                                                        const std::string& name,
                                                        const std::string& file) {
  if (file.empty()) return base::Fail(missingWorkstation());
  if (base::Expected<> ok = checkWorkstation(ns, name); !ok) return base::Fail(ok.error());
  return fileAction(workstationBusyKey(ns, name), "updateWorkstation",
                    [&]() -> base::Expected<fileActionAnswer> {
                      base::Expected<std::string> out = qm::UpdateWorkstation(ctx_, ns, name, file);
                      if (!out) return base::Fail(out.error());
                      return fileActionAnswer{{"output", std::move(*out)}};
                    });
}

base::Expected<fileActionAnswer> App::copyWorkstation(
    const std::string& ns, const std::string& source, const std::string& name,
    const std::string& file, const std::string& sourceVersion, std::optional<bool> browserPreview) {
  if (base::Expected<> ok = checkWorkstation(ns, source); !ok) return base::Fail(ok.error());
  if (base::Expected<> ok = checkWorkstation(ns, name); !ok) return base::Fail(ok.error());
  return fileAction(
      workstationBusyKey(ns, source), "copyWorkstation", [&]() -> base::Expected<fileActionAnswer> {
        base::Expected<std::string> out =
            qm::CopyWorkstation(ctx_, ns, source, name, file, sourceVersion, browserPreview);
        if (!out) return base::Fail(out.error());
        return fileActionAnswer{{"output", std::move(*out)}};
      });
}

base::Expected<fileActionAnswer> App::applyWorkstation(const std::string& ns,
                                                       const std::string& name,
                                                       const std::string& file, bool returnUID) {
  // The create checks the names itself, with the page's own sentences.
  return fileAction(std::string(kCreateWorkstationBusy), "applyWorkstation",
                    [&]() -> base::Expected<fileActionAnswer> {
                      base::Expected<qm::Created> made =
                          qm::CreateWorkstation(ctx_, ns, name, file, returnUID);
                      if (!made) return base::Fail(made.error());
                      if (returnUID)
                        return fileActionAnswer{{"path", made->Path}, {"uid", made->Output}};
                      return fileActionAnswer{{"path", made->Path}, {"output", made->Output}};
                    });
}

}  // namespace qm::bridge
