// The capability headers of the device status request.
//
// The status request announces which newer parts of the status the client
// understands, so that an older client never sees an item it would misread.
// The exchange adds these fields whenever the target is exactly
// /device/v1/status:
//
//   for (const auto& [name, value] : qm::devicestatus::CapabilityHeaders()) req.set(name, value);
//
// A daemon (or the fake one in tests) trims its answer with
// Status::ForHeaders.
#ifndef INTERNAL_CLI_LOCALAPI_DEVICESTATUS_CAPABILITIES_H_
#define INTERNAL_CLI_LOCALAPI_DEVICESTATUS_CAPABILITIES_H_

#include <string_view>

#include "internal/cli/localapi/devicestatus/status.h"

namespace qm::devicestatus {

// Vouches for `localStoreDenied`.
inline constexpr std::string_view kPolicyHeader = "X-Quarrymint-Device-Policy";
inline constexpr std::string_view kPolicyValue = "1";
// Vouches for `localFleet`.
inline constexpr std::string_view kFleetHeader = "X-Quarrymint-Device-Fleet";
inline constexpr std::string_view kFleetValue = "1";
// Vouches for each origin's `writeConnection`.
inline constexpr std::string_view kOriginConnectionHeader = "X-Quarrymint-Device-Origin-Connection";
inline constexpr std::string_view kOriginConnectionValue = "1";
// Vouches for `remoteWorkstationNamespaces`.
inline constexpr std::string_view kRemoteWorkstationNamespacesHeader =
    "X-Quarrymint-Device-Remote-Workstation-Namespaces";
inline constexpr std::string_view kRemoteWorkstationNamespacesValue = "2";

// The four fields with the values the application sends.
Headers CapabilityHeaders();

}  // namespace qm::devicestatus

#endif  // INTERNAL_CLI_LOCALAPI_DEVICESTATUS_CAPABILITIES_H_
