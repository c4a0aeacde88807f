/*
 * Assembles route targets in layers: namespacedList2() makes the collection path, namespaced()
 * adds an object name to it, and pageOf() adds paging through withQuery(). Namespaces, names and
 * origins are escaped here, while groups, resources and variants are inserted as given and must
 * already be valid path text.
 */
#include "internal/cli/localapi/paths.h"

#include <string>

#include "base/gotext/url_escape.h"
#include "pkg/api/domain.h"

namespace qm::localapi::internal {

// Built on the first call and kept until the program ends, so the returned reference stays valid;
// initialization of a local static is thread-safe.
const std::string& corePath() {
  static const std::string path = "/apis/" + api::CoreGroupVersion();
  return path;
}

const std::string& wsPath() {
  static const std::string path = "/apis/" + api::WorkstationsGroupVersion();
  return path;
}

std::string withQuery(std::string path, const base::QueryPairs& query) {
  std::string encoded = base::EncodeQuery(query);
  if (!encoded.empty()) {
    path += '?';
    path += encoded;
  }
  return path;
}

// `limit` is always sent; an empty `cont` asks for the first page.
std::string pageOf(std::string path, int limit, std::string_view cont) {
  base::QueryPairs query{{"limit", std::to_string(limit)}};
  if (!cont.empty()) query.emplace_back("continue", std::string(cont));
  return withQuery(std::move(path), query);
}

std::string clusterList(std::string_view group, std::string_view resource, int limit,
                        std::string_view cont) {
  return pageOf(std::string(group) + "/" + std::string(resource), limit, cont);
}

std::string namespacedList2(std::string_view group, std::string_view ns,
                            std::string_view resource) {
  return std::string(group) + "/namespaces/" + base::PathEscape(ns) + "/" + std::string(resource);
}

std::string namespacedList(std::string_view group, std::string_view ns, std::string_view resource,
                           int limit, std::string_view cont) {
  return pageOf(namespacedList2(group, ns, resource), limit, cont);
}

std::string namespaced(std::string_view ns, std::string_view resource, std::string_view name) {
  return namespacedList2(wsPath(), ns, resource) + "/" + base::PathEscape(name);
}

// ("o1", "", "g/v1", "workstations", "ns1") gives /apis/g/v1/to/o1/namespaces/ns1/workstations.
// The resource always follows, so the origin is closed by a slash, which
// Request::WithOriginConnection() needs to find it.
std::string targeted(std::string_view origin, std::string_view variant,
                     std::string_view api_version, std::string_view resource, std::string_view ns) {
  std::string path = "/apis/" + std::string(api_version) + "/to/" + base::PathEscape(origin);
  if (!variant.empty()) path += "/" + std::string(variant);
  if (!ns.empty()) path += "/namespaces/" + base::PathEscape(ns);
  path += "/" + std::string(resource);
  return path;
}

}  // namespace qm::localapi::internal
