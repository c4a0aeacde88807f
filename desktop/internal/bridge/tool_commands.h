// How long each companion tool command that the bridge runs may take.
//
// Every run of the tool is bounded; the runners take their deadline from
// here so that one table says how long the app waits for what:
//
//   qm::Result r = qm::RunContext(ctx, toolcmd::kDaemonRestart, {"daemon", "restart"});
//
// A command without a constant here runs without a deadline of its own and
// ends with its context: the interactive sign-in (`auth login -o json`,
// read line by line until the tool ends it) and the detached self reset or
// uninstall, which must outlive the app.
//
// The daemon, local-runtime, ssh-config, diagnostics, self-removal plan,
// update and version-check commands have functions of their own, with their
// deadlines beside them, in desktop/internal/qm (host_commands.h,
// diagnostics.h, self_removal.h); run them through those.
//
// Thread-safety: constants.
#ifndef DESKTOP_INTERNAL_BRIDGE_TOOL_COMMANDS_H_
#define DESKTOP_INTERNAL_BRIDGE_TOOL_COMMANDS_H_

#include <chrono>

namespace qm::bridge::toolcmd {

using std::chrono::seconds;

// workstation start, stop, restart; workstation delete -y.
inline constexpr seconds kWorkstationPower{180};
// workstation code, in the user's own environment.
inline constexpr seconds kWorkstationCode{60};
// apply --filename=<file>.
inline constexpr seconds kApply{60};
// copy workstation.
inline constexpr seconds kCopyWorkstation{180};
// workstation get -A (placements); workstation get -n -l (a selector
// reference).
inline constexpr seconds kWorkstationGet{15};
// agentsession done, stop, resume, restart, delete, set-display-name,
// share.
inline constexpr seconds kAgentSessionVerb{20};
// agentsession create.
inline constexpr seconds kAgentSessionCreate{60};
// auth logout <control plane>.
inline constexpr seconds kAuthLogout{25};
// local-runtime repair-docker.
inline constexpr seconds kRepairDocker{30};
// local-runtime use-docker-context.
inline constexpr seconds kUseDockerContext{60};
// telemetry on or off.
inline constexpr seconds kTelemetry{30};
// docs --url.
inline constexpr seconds kDocsURL{10};
// nodeinfo enable-local-workstations -o json (Windows hosts only).
inline constexpr seconds kEnableLocalWorkstations{900};

}  // namespace qm::bridge::toolcmd

#endif  // DESKTOP_INTERNAL_BRIDGE_TOOL_COMMANDS_H_
