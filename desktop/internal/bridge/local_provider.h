// The local provider notice: whether this computer can run local
// workstations, folded from the provider report.
//
//   auto [report, read] = qm::ProviderStatus(ctx);
//   LocalProviderNotice notice = foldLocalProvider(report);  // verdict "ok", ...
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_LOCAL_PROVIDER_H_
#define DESKTOP_INTERNAL_BRIDGE_LOCAL_PROVIDER_H_

#include <string>
#include <string_view>

#include "desktop/internal/bridge/state.h"
#include "desktop/internal/qm/host_commands.h"

namespace qm::bridge {

// The general sentence of a computer with no local provider.
inline constexpr std::string_view kNoLocalProviderText =
    "No local provider can run a workstation on this computer. You can still use cloud "
    "workstations. Run `qm status` to see why.";

// The notice for report; verdict "unknown" unless the daemon made it.
LocalProviderNotice foldLocalProvider(const qm::ProviderStatusReport& report);

// On a Mac, the reason the "vz" provider gave, as a sentence; empty when
// it gave none.
std::string macNoneText(const qm::ProviderStatusReport& report);

// The documentation address of the Windows requirements, from the docs
// root the tool printed; empty when it printed none.
std::string windowsRequirementsURL(std::string_view docsRoot);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_LOCAL_PROVIDER_H_
