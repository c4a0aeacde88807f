/*
 * Builds the method and target of requests that go through the daemon to one origin; nothing is
 * sent here. Calls on a single object pass through ObjectAt, which appends the escaped name to the
 * collection path made by targeted. Create, list and preference requests use that collection path
 * without a name. SubjectAccessAt alone puts its path together from corePath.
 */
#include "internal/cli/localapi/targeted.h"

#include <string>

#include "base/gotext/url_escape.h"
#include "internal/cli/localapi/paths.h"
#include "pkg/api/domain.h"

namespace qm::localapi {
namespace {

using internal::corePath;
using internal::pageOf;
using internal::targeted;

// The variant comes before origin here but after it in targeted. Both are string views, so a
// swapped pair would still compile and give a wrong path.
Request ObjectAt(std::string method, std::string_view variant, std::string_view origin,
                 std::string_view api_version, std::string_view resource, std::string_view ns,
                 std::string_view name) {
  return {std::move(method),
          targeted(origin, variant, api_version, resource, ns) + "/" + base::PathEscape(name)};
}

}  // namespace

Request ReadAt(std::string_view origin, std::string_view api_version, std::string_view resource,
               std::string_view ns, std::string_view name) {
  return ObjectAt("GET", "", origin, api_version, resource, ns, name);
}
Request UpdateAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns, std::string_view name) {
  return ObjectAt("PUT", "", origin, api_version, resource, ns, name);
}
Request DeleteAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns, std::string_view name) {
  return ObjectAt("DELETE", "", origin, api_version, resource, ns, name);
}
// POST is shared by several calls on one object; the variant segment before the namespace tells
// this one from a conditional delete or a dry run.
Request SpecMergeAt(std::string_view origin, std::string_view api_version,
                    std::string_view resource, std::string_view ns, std::string_view name) {
  return ObjectAt("POST", "spec-merge", origin, api_version, resource, ns, name);
}
Request ConditionalDeleteAt(std::string_view origin, std::string_view api_version,
                            std::string_view resource, std::string_view ns, std::string_view name) {
  return ObjectAt("POST", "conditional-delete", origin, api_version, resource, ns, name);
}
// Shares the dry-run variant with DryRunCreateAt. Only the name at the end of the path marks this
// as an update, as in .../dry-run/namespaces/team/workstations/w1.
Request DryRunUpdateAt(std::string_view origin, std::string_view api_version,
                       std::string_view resource, std::string_view ns, std::string_view name) {
  return ObjectAt("POST", "dry-run", origin, api_version, resource, ns, name);
}

// The path stops at the resource; the new object's name is not part of it.
Request CreateAt(std::string_view origin, std::string_view api_version, std::string_view resource,
                 std::string_view ns) {
  return {"POST", targeted(origin, "", api_version, resource, ns)};
}
Request DryRunCreateAt(std::string_view origin, std::string_view api_version,
                       std::string_view resource, std::string_view ns) {
  return {"POST", targeted(origin, "dry-run", api_version, resource, ns)};
}

Request TerminalSessionsAt(std::string_view origin, std::string_view ns, int limit,
                           std::string_view cont) {
  // The collection path is finished first, then pageOf receives it with limit and cont.
  return {"GET",
          pageOf(targeted(origin, "", api::WorkstationsGroupVersion(), "terminalsessions", ns),
                 limit, cont)};
}

Request TerminalPaneSearchAt(std::string_view origin, std::string_view ns, std::string_view name) {
  Request r =
      ObjectAt("POST", "", origin, api::WorkstationsGroupVersion(), "terminalsessions", ns, name);
  // Added after ObjectAt has returned, because text passed in as part of the name would go through
  // PathEscape along with it.
  r.Target += "/search";
  return r;
}

// Reads below the secret's own path, giving .../secrets/<name>/references.
Request SecretReferencesAt(std::string_view origin, std::string_view ns, std::string_view name) {
  Request r = ObjectAt("GET", "", origin, api::CoreGroupVersion(), "secrets", ns, name);
  r.Target += "/references";
  return r;
}

// A POST without a variant; the /access-review ending is what sets it apart from other calls on
// the secret.
Request SecretAccessReviewAt(std::string_view origin, std::string_view ns, std::string_view name) {
  Request r = ObjectAt("POST", "", origin, api::CoreGroupVersion(), "secrets", ns, name);
  r.Target += "/access-review";
  return r;
}

// The empty namespace leaves the namespaces part out of the path, and there is no object name, so
// reading and patching share one target.
Request UserPreferencesAt(std::string_view origin, bool patch) {
  return {patch ? "PATCH" : "GET",
          targeted(origin, "", api::CoreGroupVersion(), "user-preferences", "")};
}

Request SubjectAccessAt(std::string_view origin) {
  // The origin is escaped here because this path does not go through targeted. No resource follows
  // it: the result ends in /to/<origin>/access.
  return {"GET", corePath() + "/to/" + base::PathEscape(origin) + "/access"};
}

}  // namespace qm::localapi
