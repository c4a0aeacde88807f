/*
 * Reads the device status, single workstations and other objects from the daemon, each under a
 * timeout set on top of the caller's context. The reads that return a Doc show a refusal to the
 * user and hand back an error when the exchange failed, so the caller can choose another way.
 * ReadDeviceStatus and AllowsSubscription instead fold every failure into nothing or false, and
 * they send through an Exchange given by the caller rather than dialling a socket path.
 */
#include "desktop/internal/qm/apiread/device_reads.h"

#include <fmt/format.h>

#include <utility>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/route_docs.h"

namespace qm::apiread {
namespace {

constexpr std::string_view statusPath = "/device/v1/status";

}  // namespace

localapi::Request DeviceStatusRequest() {
  return localapi::Request{.Method = "GET", .Target = std::string(statusPath)};
}

base::Expected<DeviceStatusRead> DeviceStatus(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<answer> got = exchange(read_ctx, socket, DeviceStatusRequest(), "", dial);
  if (!got) return base::Fail(got.error());
  // This must come before the ok() test: a missing route is not ok either, and would otherwise be
  // shown to the user as a refusal.
  if (got->missingRoute()) {
    // The daemon did answer, but no route handled the request, so the error matches ErrNotSent and
    // callers can treat it like a request that never went out.
    return base::Fail(
        joinedTo(ErrNotSent, base::Error(fmt::format("GET {} answered {} from no route ({})",
                                                     statusPath, got->status, got->message()))));
  }
  if (!got->ok()) return DeviceStatusRead{.Doc = refusal("auth status", *got)};
  // Decoding is strict: one unknown field fails the whole answer, and the caller gets a failed Doc
  // beside an empty Status.
  base::Expected<devicestatus::Status> status = devicestatus::Decode(got->body);
  if (!status) return DeviceStatusRead{.Doc = undecodable("auth status", status.error())};
  return DeviceStatusRead{.Status = std::move(*status)};
}

std::optional<devicestatus::Status> ReadDeviceStatus(const base::Context& ctx, const Exchange& send,
                                                     std::chrono::nanoseconds timeout) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<Answer> got = send(read_ctx, DeviceStatusRequest(), "");
  // A refusal and a missing route end here alike, as the caller learns only that there is no
  // status.
  if (!got || !got->OK()) return std::nullopt;
  base::Expected<devicestatus::Status> status = devicestatus::Decode(got->Body);
  if (!status) return std::nullopt;
  return std::move(*status);
}

base::Expected<Doc> DeviceWorkstation(const base::Context& ctx, const std::string& socket,
                                      std::chrono::nanoseconds timeout, std::string_view ns,
                                      std::string_view name, const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  // Send reports a missing route as an error matching ErrNotSent, unlike the get used by object,
  // which leaves it to be shown as a refusal.
  base::Expected<Answer> got =
      Send(read_ctx, socket, localapi::DeviceWorkstation(ns, name), "", dial);
  if (!got) return base::Fail(got.error());
  if (!got->OK()) {
    return refusal("get", answer{.status = got->Status, .body = got->Body, .header = got->Header});
  }
  // bodyDoc drops the white space around the body and ends it with one newline, so "\n  {...}  \n"
  // becomes "{...}\n".
  return bodyDoc(got->Body);
}

base::Expected<Doc> object(const base::Context& ctx, const std::string& socket,
                           std::chrono::nanoseconds timeout, std::string_view label,
                           const localapi::Request& req, const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<answer> got = get(read_ctx, socket, req, dial);
  if (!got) return base::Fail(got.error());
  if (!got->ok()) return refusal(label, *got);
  return bodyDoc(got->body);
}

base::Expected<Doc> WorkstationResolvedConfiguration(const base::Context& ctx,
                                                     const std::string& socket,
                                                     std::chrono::nanoseconds timeout,
                                                     std::string_view ns, std::string_view name,
                                                     const Dialer& dial) {
  // The label opens the text of a refusal, as in "get-resolved-configuration: 404 page not found".
  return object(ctx, socket, timeout, "get-resolved-configuration",
                localapi::WorkstationResolvedConfiguration(ns, name), dial);
}

bool AllowsSubscription(const base::Context& ctx, const Exchange& send, std::string_view origin,
                        std::string_view ns, std::string_view name, std::string_view uid,
                        std::string_view agent) {
  // The bound is a child of ctx, so the check ends after five seconds or with the caller's
  // context, whichever comes first.
  auto [read_ctx, release] = base::WithTimeout(ctx, allowsSubscriptionBound);
  base::Defer released(release);
  base::Expected<Answer> got =
      send(read_ctx, localapi::WorkstationCredential(origin, ns, name, uid, agent), "");
  if (!got || !got->OK()) return false;
  // A credential of another workstation (one recreated under the same name)
  // says nothing about this one.
  if (got->Header.Get(signInUIDHeader) != uid) return false;
  base::Expected<api::CodingAgentCredential> cred =
      base::DecodeJSON<api::CodingAgentCredential>(got->Body);
  // A body that does not decode, such as a number for the state, is false before State is looked
  // at; a decoded "subscription" is false by the comparison.
  return cred && cred->State == "none";
}

}  // namespace qm::apiread
