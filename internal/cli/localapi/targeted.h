// Builders of requests that address one control plane (an origin) through
// the daemon.
//
// The collection path is /apis/<apiVersion>/to/<origin>, then "/<variant>"
// for the write variants (spec-merge, conditional-delete, dry-run), then
// "/namespaces/<ns>" when there is a namespace, then "/<resource>"; object
// forms add "/<name>". apiVersion is a group and version without "/apis/",
// such as api::WorkstationsGroupVersion():
//
//   ReadAt("hub", api::WorkstationsGroupVersion(), "workstations", "team", "w1")
//   // GET /apis/workstations.<domain>/v1/to/hub/namespaces/team/workstations/w1
//   SpecMergeAt("hub", gv, "workstations", "team", "w1")
//   // POST /apis/workstations.<domain>/v1/to/hub/spec-merge/namespaces/team/workstations/w1
//
// Writes are usually pinned to the daemon's current connection with
// Request::WithOriginConnection.
//
// Thread-safety: pure functions; call them from any thread.
#ifndef INTERNAL_CLI_LOCALAPI_TARGETED_H_
#define INTERNAL_CLI_LOCALAPI_TARGETED_H_

#include <string_view>

#include "internal/cli/localapi/request.h"

namespace qm::localapi {

Request ReadAt(std::string_view origin, std::string_view api_version, std::string_view resource,
               std::string_view ns, std::string_view name);
Request UpdateAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns, std::string_view name);
Request DeleteAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns, std::string_view name);
Request SpecMergeAt(std::string_view origin, std::string_view api_version,
                    std::string_view resource, std::string_view ns, std::string_view name);
Request ConditionalDeleteAt(std::string_view origin, std::string_view api_version,
                            std::string_view resource, std::string_view ns, std::string_view name);
Request DryRunUpdateAt(std::string_view origin, std::string_view api_version,
                       std::string_view resource, std::string_view ns, std::string_view name);
// POST to the collection.
Request CreateAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns);
Request DryRunCreateAt(std::string_view origin, std::string_view api_version,
                       std::string_view resource, std::string_view ns);

// One page of the origin's terminal sessions in ns.
Request TerminalSessionsAt(std::string_view origin, std::string_view ns, int limit,
                           std::string_view cont);
Request TerminalPaneSearchAt(std::string_view origin, std::string_view ns, std::string_view name);
Request SecretReferencesAt(std::string_view origin, std::string_view ns, std::string_view name);
Request SecretAccessReviewAt(std::string_view origin, std::string_view ns, std::string_view name);
// PATCH when patch, else GET.
Request UserPreferencesAt(std::string_view origin, bool patch);
Request SubjectAccessAt(std::string_view origin);

}  // namespace qm::localapi

#endif  // INTERNAL_CLI_LOCALAPI_TARGETED_H_
