// Builders of list reads: one page of a cluster-wide or namespaced list,
// the fleet page and the fleet watch.
//
// Every page carries `limit` and, after the first page, `continue` (the
// token of the previous page); names sort, so `continue` comes first:
//
//   Workstations(500, "")     // GET .../workstations?limit=500
//   Workstations(500, "abc")  // GET .../workstations?continue=abc&limit=500
//
// Namespaces are escaped as one path segment ("team a/b" -> "team%20a%2Fb").
//
// Thread-safety: pure functions; call them from any thread.
#ifndef INTERNAL_CLI_LOCALAPI_LISTS_H_
#define INTERNAL_CLI_LOCALAPI_LISTS_H_

#include <cstdint>
#include <string_view>

#include "base/gotext/url_escape.h"
#include "internal/cli/localapi/request.h"

namespace qm::localapi {

// Cluster-wide lists in the core group.
Request OrgCredentialProviders(int limit, std::string_view cont);
Request CredentialProviders(int limit, std::string_view cont);
Request GlobalCredentialProviders(int limit, std::string_view cont);
Request UserAuthorizations(int limit, std::string_view cont);
Request Groups(int limit, std::string_view cont);
Request LocalBindings(int limit, std::string_view cont);

// Cluster-wide lists in the workstations group.
Request AllWorkstationConfigs(int limit, std::string_view cont);
Request Workstations(int limit, std::string_view cont);
Request WorkstationPools(int limit, std::string_view cont);
Request HostAccesses(int limit, std::string_view cont);
Request LocalTerminalSessions(int limit, std::string_view cont);

// One page of one namespace.
Request WorkstationsIn(std::string_view ns, int limit, std::string_view cont);
Request WorkstationConfigs(std::string_view ns, int limit, std::string_view cont);
Request Integrations(std::string_view ns, int limit, std::string_view cont);
Request Grants(std::string_view ns, int limit, std::string_view cont);
Request Secrets(std::string_view ns, int limit, std::string_view cont);
Request CloudIdentities(std::string_view ns, int limit, std::string_view cont);
// `labelSelector` is sent even when the selector is empty.
Request WorkstationsMatching(std::string_view ns, std::string_view selector, int limit,
                             std::string_view cont);
// The namespace's grants with `fullAccess=true`.
Request GrantsIn(std::string_view ns, int limit, std::string_view cont);

// One page of the fleet list of resource. q is the caller's query, carrying
// `limit` and `continue`; this sets `owner=self` in it when mine, and
// `remoteHeads=heads` when heads is not empty and q has a non-empty
// `continue` (the first page starts from the daemon's own heads).
Request FleetPage(std::string_view resource, base::QueryPairs& q, bool mine,
                  std::string_view heads);

// The fleet watch of resource from revision on. `remoteHeads` is sent even
// when empty.
Request FleetWatch(std::string_view resource, std::int64_t revision, std::string_view heads,
                   bool mine);

}  // namespace qm::localapi

#endif  // INTERNAL_CLI_LOCALAPI_LISTS_H_
