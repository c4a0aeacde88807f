// Box actions: start, stop, restart and delete of one workstation row.
//
// The page call marks the row busy, pushes and answers at once; the verb
// runs in a task of its own, through the daemon's API while the write gate
// is open and through the tool otherwise, and its outcome lands in the
// action error slot before the fleet is read again:
//
//   table.Add("stopWorkstation", [this](const Call& c) {
//     return boxAction(argStr(c.args, 0), argStr(c.args, 1), stopVerb(), noticeIsFailure);
//   });
//
// A second action on a busy row is not refused; the first outcome clears
// the mark while the second still runs.
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::bridge {

boxVerb startVerb() {
  return [](const base::Context& ctx, const qm::WriteFacts& facts, std::string_view ns,
            std::string_view name) { return qm::Start(ctx, facts, ns, name); };
}

boxVerb stopVerb() {
  return [](const base::Context& ctx, const qm::WriteFacts& facts, std::string_view ns,
            std::string_view name) { return qm::Stop(ctx, facts, ns, name); };
}

boxVerb restartVerb() {
  return [](const base::Context& ctx, const qm::WriteFacts& facts, std::string_view ns,
            std::string_view name) { return qm::Restart(ctx, facts, ns, name); };
}

boxVerb deleteVerb() {
  return [](const base::Context& ctx, const qm::WriteFacts& facts, std::string_view ns,
            std::string_view name) { return qm::DeleteWorkstation(ctx, facts, ns, name); };
}

base::Expected<> checkWorkstation(std::string_view ns, std::string_view name) {
  if (ns.empty() || name.empty()) return base::Fail(missingWorkstation());
  // The page's words become a busy key, a daemon path and tool arguments;
  // only names of the object-name rule go further, which also keeps any
  // value that begins with "-" from reaching the tool as an option.
  if (!qm::ValidName(ns) || !qm::ValidName(name)) {
    return base::Fail(qm::notWorkstationName(name, ns));
  }
  return {};
}

CallResult App::boxAction(const std::string& ns, const std::string& name, const boxVerb& verb,
                          zeroExitNotice notice) {
  if (base::Expected<> ok = checkWorkstation(ns, name); !ok) {
    return std::unexpected(callreply::CallError(ok.error()));
  }
  const std::string key = workstationBusyKey(ns, name);
  {
    std::lock_guard lock(mu_);
    setBusyLocked(key, true);
    markBusyLocked(key, true);
  }
  push();
  spawnAction(key, [this, ns, name, key, verb, notice] {
    const qm::WriteFacts facts = writeFacts();
    const qm::Result result = verb(ctx_, facts, ns, name);
    finishBoxAction(key, result, notice);
    // The fleet read's push carries the cleared mark and the outcome.
    refreshFleet();
  });
  return std::string(kAnswerTrue);
}

void App::finishBoxAction(const std::string& key, const qm::Result& result, zeroExitNotice notice) {
  std::lock_guard lock(mu_);
  setBusyLocked(key, false);
  markBusyLocked(key, false);
  if (!result.OK()) {
    setActionErrorLocked(result.Reason(), key);
    return;
  }
  const std::string n = result.Notice();
  if (n.empty()) {
    clearActionErrorLocked(key);
  } else if (notice == noticeIsInformation || result.NoticeSaysDeviceAway()) {
    setActionNoticeLocked(n, key);
  } else {
    setActionErrorLocked(n, key);
  }
}

}  // namespace qm::bridge
