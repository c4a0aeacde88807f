/*
 * Builds the GET requests for lists by joining a group path, an optional namespace, a resource
 * name and a query. Plain pages hand all of this to clusterList or namespacedList; reads with
 * further parameters collect query pairs first and pass them to withQuery, which writes them
 * sorted by name, so the order in which pairs are added here does not matter. The fleet page
 * differs in that it edits the caller's query in place.
 */
#include "internal/cli/localapi/lists.h"

#include <algorithm>
#include <string>

#include "internal/cli/localapi/paths.h"

namespace qm::localapi {
namespace {

using internal::clusterList;
using internal::corePath;
using internal::namespacedList;
using internal::namespacedList2;
using internal::withQuery;
using internal::wsPath;

Request Get(std::string target) { return {"GET", std::move(target)}; }

// The first value of name in q, or "" when it has none.
std::string_view First(const base::QueryPairs& q, std::string_view name) {
  // The returned view points into q, so it must be used before q is changed.
  for (const auto& [key, value] : q) {
    if (key == name) return value;
  }
  return {};
}

// Replaces every value of name with the one value.
void Set(base::QueryPairs& q, std::string_view name, std::string_view value) {
  // Erasing before appending leaves exactly one pair of that name, even if the caller passed
  // several. The arguments must not view text held in q, since the erase can destroy it before it
  // is copied.
  std::erase_if(q, [&](const auto& pair) { return pair.first == name; });
  q.emplace_back(std::string(name), std::string(value));
}

}  // namespace

Request OrgCredentialProviders(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "orgcredentialproviders", limit, cont));
}
Request CredentialProviders(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "credentialproviders", limit, cont));
}
Request GlobalCredentialProviders(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "globalcredentialproviders", limit, cont));
}
Request UserAuthorizations(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "userauthorizations", limit, cont));
}
Request Groups(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "groups", limit, cont));
}
Request LocalBindings(int limit, std::string_view cont) {
  return Get(clusterList(corePath(), "localbindings", limit, cont));
}

// Spans all namespaces; WorkstationConfigs reads the same resource within one.
Request AllWorkstationConfigs(int limit, std::string_view cont) {
  return Get(clusterList(wsPath(), "workstationconfigs", limit, cont));
}
Request Workstations(int limit, std::string_view cont) {
  return Get(clusterList(wsPath(), "workstations", limit, cont));
}
Request WorkstationPools(int limit, std::string_view cont) {
  return Get(clusterList(wsPath(), "workstationpools", limit, cont));
}
Request HostAccesses(int limit, std::string_view cont) {
  return Get(clusterList(wsPath(), "hostaccesses", limit, cont));
}
Request LocalTerminalSessions(int limit, std::string_view cont) {
  return Get(clusterList(wsPath(), "localterminalsessions", limit, cont));
}

Request WorkstationsIn(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(wsPath(), ns, "workstations", limit, cont));
}
Request WorkstationConfigs(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(wsPath(), ns, "workstationconfigs", limit, cont));
}
Request Integrations(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(wsPath(), ns, "integrations", limit, cont));
}
Request Grants(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(corePath(), ns, "grants", limit, cont));
}
Request Secrets(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(corePath(), ns, "secrets", limit, cont));
}
Request CloudIdentities(std::string_view ns, int limit, std::string_view cont) {
  return Get(namespacedList(corePath(), ns, "cloudidentities", limit, cont));
}

Request WorkstationsMatching(std::string_view ns, std::string_view selector, int limit,
                             std::string_view cont) {
  // The selector goes in unconditionally, so an empty one yields `labelSelector=&limit=500`.
  base::QueryPairs q{{"labelSelector", std::string(selector)}, {"limit", std::to_string(limit)}};
  // An empty token means the first page, which must carry no `continue` at all.
  if (!cont.empty()) q.emplace_back("continue", std::string(cont));
  return Get(withQuery(namespacedList2(wsPath(), ns, "workstations"), q));
}

Request GrantsIn(std::string_view ns, int limit, std::string_view cont) {
  base::QueryPairs q{{"fullAccess", "true"}, {"limit", std::to_string(limit)}};
  if (!cont.empty()) q.emplace_back("continue", std::string(cont));
  return Get(withQuery(namespacedList2(corePath(), ns, "grants"), q));
}

// The changes stay in q after the call, so a caller that reuses it for the next page finds `owner`
// already set. With mine false, an owner that the caller put there is left alone.
Request FleetPage(std::string_view resource, base::QueryPairs& q, bool mine,
                  std::string_view heads) {
  if (mine) Set(q, "owner", "self");
  // A `continue` that is present but empty counts as the first page, so heads is ignored then.
  // When the condition fails, a `remoteHeads` already in q is not removed.
  if (!heads.empty() && !First(q, "continue").empty()) Set(q, "remoteHeads", heads);
  return Get(withQuery(wsPath() + "/" + std::string(resource), q));
}

Request FleetWatch(std::string_view resource, std::int64_t revision, std::string_view heads,
                   bool mine) {
  base::QueryPairs q{{"sinceRevision", std::to_string(revision)},
                     {"remoteHeads", std::string(heads)}};
  // This query is local and holds no owner yet, so appending is enough; FleetPage has to replace
  // instead.
  if (mine) q.emplace_back("owner", "self");
  return Get(withQuery(wsPath() + "/watch/" + std::string(resource), q));
}

}  // namespace qm::localapi
