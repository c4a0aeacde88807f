// The bridge's deadline table and the tool client's own deadlines for the
// same commands must not drift apart: the page's busy marks and the runs
// they wait for would disagree on how long is too long.
#include "desktop/internal/bridge/tool_commands.h"

#include "desktop/internal/qm/diagnostics.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/self_removal.h"

namespace qm::bridge::toolcmd {
namespace {

static_assert(kDaemonStart == qm::daemonStartWait);
static_assert(kDaemonStop == qm::daemonStopWait);
static_assert(kDaemonRestart == qm::daemonRestartWait);
static_assert(kLocalRuntimeStatus == qm::localRuntimeStatusWait);
static_assert(kLocalRuntimeCreate == qm::localRuntimeCreateWait);
static_assert(kLocalRuntimeDelete == qm::localRuntimeDeleteWait);
static_assert(kSSHConfig == qm::sshConfigWait);
static_assert(kTroubleshoot == qm::diagnosticsWait);
static_assert(kSelfPlan == qm::selfPlanWait);
static_assert(kVersionCheck == qm::versionCheckWait);
static_assert(kUpgrade == qm::upgradeBound);

}  // namespace
}  // namespace qm::bridge::toolcmd
