// The companion-tool commands that look after the machinery around the
// workstations: the daemon, the local container runtime, the managed ssh
// configuration include, the provider report and the tool's own update.
//
//   qm::Result r = qm::RestartDaemon(ctx);
//   auto [report, read] = qm::ProviderStatus(ctx);   // the daemon first, then the tool
//   qm::Result made = qm::CreateLocalRuntime(ctx, draft.Choice());
//
// Each is one run with a fixed command line and deadline; failures stay in
// the Result for the caller to word.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_HOST_COMMANDS_H_
#define DESKTOP_INTERNAL_QM_HOST_COMMANDS_H_

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "internal/localruntimeshare/localruntimeshare.h"
#include "internal/statusview/providerreport/providerreport.h"

namespace qm {

inline constexpr std::chrono::seconds providerStatusWait{15};
inline constexpr std::chrono::seconds daemonStartWait{45};
inline constexpr std::chrono::seconds daemonStopWait{45};
inline constexpr std::chrono::seconds daemonRestartWait{90};
// Creating the runtime downloads and boots its VM.
inline constexpr std::chrono::seconds localRuntimeCreateWait{660};
inline constexpr std::chrono::seconds localRuntimeDeleteWait{300};
inline constexpr std::chrono::seconds localRuntimeStatusWait{15};
inline constexpr std::chrono::seconds sshConfigWait{15};
// The installer waits for the user.
inline constexpr std::chrono::seconds upgradeBound{3600};
inline constexpr std::chrono::seconds versionCheckWait{30};

// One provider of the local provider report.
struct ProviderStatusRow {
  std::string Name{};
  std::string State{};
  bool Default = false;
  bool NamedOnly = false;
  std::string Reason{};

  bool operator==(const ProviderStatusRow&) const = default;
  static const base::FieldSet<ProviderStatusRow>& JSONFields();
};

struct LocalProviderStatus {
  std::string Source{};
  std::vector<ProviderStatusRow> Providers{};
  bool NoProvider = false;
  // The state of the computer's virtual machine platform.
  std::string VMPlatform{};
  std::vector<providerreport::OptInProvider> OptIn{};
  std::vector<std::string> OptInOff{};
  std::string RuntimeFallback{};

  bool operator==(const LocalProviderStatus&) const = default;
  static const base::FieldSet<LocalProviderStatus>& JSONFields();
};

// The tool's `status -o json`, or the daemon's document of the same shape.
struct ProviderStatusReport {
  struct Daemon Daemon {};
  LocalProviderStatus Local{};

  bool operator==(const ProviderStatusReport&) const = default;
  static const base::FieldSet<ProviderStatusReport>& JSONFields();
};

// The daemon's provider report (15 s); when the daemon cannot give it, the
// tool's `status -o json` (15 s). The report read from the kept Result,
// and that Result (ViaAPI when the daemon answered).
std::pair<ProviderStatusReport, Result> ProviderStatus(
    const base::Context& ctx, const Launcher& launcher = Launcher::System());

// The report an OK Result holds, read leniently: unknown keys are ignored
// and what fails to decode stays empty. The empty report otherwise.
ProviderStatusReport ParseProviderStatus(const Result& r);

Result StartDaemon(const base::Context& ctx, const Launcher& launcher = Launcher::System());
Result StopDaemon(const base::Context& ctx, const Launcher& launcher = Launcher::System());
Result RestartDaemon(const base::Context& ctx, const Launcher& launcher = Launcher::System());

// local-runtime create (660 s); with shares, the normalised choice as
// --standard-volumes, --no-volumes when nothing is added, and one --volume
// per added folder. An added folder whose paths are not absolute, or hold
// ":" or a control character, is refused without a run: the Result's Err
// says which, for the page.
Result CreateLocalRuntime(const base::Context& ctx,
                          const std::optional<localruntimeshare::Choice>& shares,
                          const Launcher& launcher = Launcher::System());
// The arguments CreateLocalRuntime runs, or the sentence refusing them.
base::Expected<std::vector<std::string>> createLocalRuntimeArgs(
    const std::optional<localruntimeshare::Choice>& shares);
Result DeleteLocalRuntime(const base::Context& ctx, const Launcher& launcher = Launcher::System());
Result LocalRuntimeStatus(const base::Context& ctx, const Launcher& launcher = Launcher::System());

Result InstallSSHConfig(const base::Context& ctx, const Launcher& launcher = Launcher::System());
Result UninstallSSHConfig(const base::Context& ctx, const Launcher& launcher = Launcher::System());

// Downloads and runs the installer; its last output line says how it went.
Result Upgrade(const base::Context& ctx, const Launcher& launcher = Launcher::System());
Result CheckClientVersion(const base::Context& ctx, const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_HOST_COMMANDS_H_
