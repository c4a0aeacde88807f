// Request: one call to the local daemon's HTTP API, a method and a target.
//
// Every route the application uses has one builder in this package (see
// localapi.h), so no other code spells a route itself; the exchange sends
// the Request to the host "local-api" over the daemon socket:
//
//   qm::localapi::Request r = qm::localapi::Workstations(500, "");
//   // r.Method == "GET", r.Target == "/apis/workstations.<domain>/v1/workstations?limit=500"
//
// A write to a control plane names the daemon's current connection to it:
//
//   auto pinned = qm::localapi::UpdateAt(origin, gv, "workstations", ns, name)
//                     .WithOriginConnection(origin, status.Origins[i].WriteConnection);
//
// Thread-safety: a value type.
#ifndef INTERNAL_CLI_LOCALAPI_REQUEST_H_
#define INTERNAL_CLI_LOCALAPI_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>

namespace qm::localapi {

struct Request {
  std::string Method{};
  // The path, then "?" and the query when there is one. Starts with "/".
  std::string Target{};

  // The same request pinned to one connection of the daemon to origin: the
  // first "/to/<origin>/" of the target becomes
  // "/to-connection/<origin>/<connection>/", both escaped as path segments.
  // nullopt when origin is empty or "self", connection is empty, or the
  // target does not address origin that way.
  std::optional<Request> WithOriginConnection(std::string_view origin,
                                              std::string_view connection) const;

  bool operator==(const Request&) const = default;
};

}  // namespace qm::localapi

#endif  // INTERNAL_CLI_LOCALAPI_REQUEST_H_
