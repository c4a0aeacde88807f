// The pieces the route builders put their targets together from. Only the
// builders of this package use them; everything else calls a builder.
//
//   namespacedList(wsPath(), "team a", "workstations", 500, "")
//   // "/apis/workstations.<domain>/v1/namespaces/team%20a/workstations?limit=500"
#ifndef INTERNAL_CLI_LOCALAPI_PATHS_H_
#define INTERNAL_CLI_LOCALAPI_PATHS_H_

#include <string>
#include <string_view>

#include "base/gotext/url_escape.h"

namespace qm::localapi::internal {

// "/apis/core.<domain>/v1" and "/apis/workstations.<domain>/v1".
const std::string& corePath();
const std::string& wsPath();

// path, then "?" and the encoded query when the query is not empty.
std::string withQuery(std::string path, const base::QueryPairs& query);
// path with `limit` and, when not empty, `continue`.
std::string pageOf(std::string path, int limit, std::string_view cont);
// group/resource, one page of it.
std::string clusterList(std::string_view group, std::string_view resource, int limit,
                        std::string_view cont);
// group/namespaces/<ns>/resource, one page of it.
std::string namespacedList(std::string_view group, std::string_view ns, std::string_view resource,
                           int limit, std::string_view cont);
// group/namespaces/<ns>/resource, no query.
std::string namespacedList2(std::string_view group, std::string_view ns, std::string_view resource);
// wsPath()/namespaces/<ns>/<resource>/<name>.
std::string namespaced(std::string_view ns, std::string_view resource, std::string_view name);
// /apis/<apiVersion>/to/<origin>[/<variant>][/namespaces/<ns>]/<resource>.
std::string targeted(std::string_view origin, std::string_view variant,
                     std::string_view api_version, std::string_view resource, std::string_view ns);

}  // namespace qm::localapi::internal

#endif  // INTERNAL_CLI_LOCALAPI_PATHS_H_
