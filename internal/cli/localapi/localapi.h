// Every route of the local daemon's HTTP API that the application calls,
// one builder per route, each returning a Request (a method and a target).
//
//   #include "internal/cli/localapi/localapi.h"
//
//   qm::localapi::Request page = qm::localapi::GrantsIn("team", qm::api::ListPageSize, token);
//   qm::localapi::Request read = qm::localapi::ReadAt(origin, qm::api::CoreGroupVersion(),
//                                                     "secrets", "team", "token");
//
// Builders are pure functions of their arguments. Paths use the API group
// domain of the build (pkg/api/domain.h); namespaces, names, origins,
// connections and agents are escaped as single path segments, and queries
// are written with their names sorted. Four routes are spelled by the reads
// that use them instead: GET /device/v1/status, GET
// /device/v1/connectable-mcp-providers, GET <core>/nodeinfos/self and POST
// <workstations>/terminaltree/actions.
#ifndef INTERNAL_CLI_LOCALAPI_LOCALAPI_H_
#define INTERNAL_CLI_LOCALAPI_LOCALAPI_H_

#include "internal/cli/localapi/lists.h"     // IWYU pragma: export
#include "internal/cli/localapi/objects.h"   // IWYU pragma: export
#include "internal/cli/localapi/request.h"   // IWYU pragma: export
#include "internal/cli/localapi/targeted.h"  // IWYU pragma: export

#endif  // INTERNAL_CLI_LOCALAPI_LOCALAPI_H_
