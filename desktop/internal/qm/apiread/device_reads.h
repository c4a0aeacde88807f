// Typed daemon reads about this device and single workstations: the device
// status, a workstation as the device sees it, one object of any route, and
// whether a coding agent may sign in with a subscription.
//
//   base::Expected<qm::apiread::DeviceStatusRead> got =
//       qm::apiread::DeviceStatus(ctx, socket, std::chrono::seconds(5));
//   if (!got) return RunToolInstead();          // never reached, or lost
//   if (got->Doc.ExitCode != 0) return Show(got->Doc.Stderr);
//   Use(got->Status);
//
// A read fails with an error only when the request never reached the daemon
// or its answer was lost; a refusal or an answer that does not decode is a
// failed Doc the user sees.
//
// Thread-safety: free functions; each read opens its own connection.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_DEVICE_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_DEVICE_READS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/cli/localapi/request.h"

namespace qm::apiread {

// The answer header field naming the sign-in the credential belongs to.
inline constexpr std::string_view signInUIDHeader = "X-Quarrymint-Workstation-Sign-In-UID";

// The device status route, spelled here because only these reads use it.
localapi::Request DeviceStatusRequest();

// What DeviceStatus read: a decoded Status with an empty Doc, or an empty
// Status with a failed Doc.
struct DeviceStatusRead {
  devicestatus::Status Status{};
  apiread::Doc Doc{};
};

// The device status, decoded strictly. A route the daemon lacks is an error
// matching ErrNotSent.
base::Expected<DeviceStatusRead> DeviceStatus(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              const Dialer& dial = DefaultDialer());

// The device status through send; nothing when it cannot be had, for
// whatever reason.
std::optional<devicestatus::Status> ReadDeviceStatus(const base::Context& ctx, const Exchange& send,
                                                     std::chrono::nanoseconds timeout);

// The workstation ns/name as the device sees it; the body as it came.
base::Expected<Doc> DeviceWorkstation(const base::Context& ctx, const std::string& socket,
                                      std::chrono::nanoseconds timeout, std::string_view ns,
                                      std::string_view name, const Dialer& dial = DefaultDialer());

// One object read by req; every status outside 200 to 299, a missing route
// included, is a refusal labelled label.
base::Expected<Doc> object(const base::Context& ctx, const std::string& socket,
                           std::chrono::nanoseconds timeout, std::string_view label,
                           const localapi::Request& req, const Dialer& dial = DefaultDialer());

base::Expected<Doc> WorkstationResolvedConfiguration(const base::Context& ctx,
                                                     const std::string& socket,
                                                     std::chrono::nanoseconds timeout,
                                                     std::string_view ns, std::string_view name,
                                                     const Dialer& dial = DefaultDialer());

// The subscription sign-in check is bounded by this.
inline constexpr std::chrono::seconds allowsSubscriptionBound{5};

// Whether a subscription sign-in may be offered for agent on the workstation
// whose uid is uid: the daemon must answer for that very workstation with a
// credential in state "none". Every failure is false.
bool AllowsSubscription(const base::Context& ctx, const Exchange& send, std::string_view origin,
                        std::string_view ns, std::string_view name, std::string_view uid,
                        std::string_view agent);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_DEVICE_READS_H_
