// How a workstation's provider is named on screen, and where it runs.
//
//   qm::wsstatus::WorkstationProviderLabel("GCE");     // "GCP"
//   qm::wsstatus::WorkstationProviderLabel("docker");  // "Docker": no rule, first letter raised
//   qm::wsstatus::WorkstationProviderPlace("aws");     // "cloud"
//
// Providers are matched in lower case.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_PROVIDER_H_
#define INTERNAL_WSSTATUS_PROVIDER_H_

#include <string>
#include <string_view>

namespace qm::wsstatus {

// The provider's label; a provider without one is shown with its first
// letter in upper case; empty for an empty provider.
std::string WorkstationProviderLabel(std::string_view provider);

// "device", "lab" or "cloud"; empty for a provider the table does not know.
std::string WorkstationProviderPlace(std::string_view provider);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_PROVIDER_H_
