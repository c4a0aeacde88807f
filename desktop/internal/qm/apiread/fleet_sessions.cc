/*
 * Reads recent agent sessions by running recentread over daemon lists and rendering the resulting
 * page as JSON. Its list requests go through one lister lambda, which picks the namespace or fleet
 * route and records the watch cursor and the last failure on the side. A first page without field
 * terms is then widened with sessions whose prompts match the search. That step may fail without
 * losing the page, unless the deadline has passed or the namespaces could not be listed.
 */
#include "desktop/internal/qm/apiread/fleet_sessions.h"

#include <optional>
#include <utility>

#include "desktop/internal/qm/apiread/json_indent.h"
#include "desktop/internal/qm/apiread/list.h"
#include "desktop/internal/qm/apiread/prompts_read.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "internal/tui/sessionchat/sessionlist/serverfilter/serverfilter.h"

namespace qm::apiread {
namespace {

// Labels the outcome when the session list itself fails, where the plain lists use "get".
constexpr std::string_view kLabel = "agentsession recent";

// The live query of recentread: unsorted, filtered by phase.
bool isLiveQuery(const recentread::Query& q) { return q.SortBy.empty() && !q.Terms.empty(); }

}  // namespace

// The returned function owns copies of socket and dial, so it does not depend on the caller's
// references. A missing route, a 401 and a 403 all become ErrNoPromptSearch, telling recentread
// that there is no search to use; another refusal, such as a 500, becomes the general error, and
// transport errors pass through unchanged.
recentread::PromptSearch promptSearch(const std::string& socket, const Dialer& dial) {
  return [socket, dial](const base::Context& ctx, const std::string& ns,
                        const std::string& literal, const std::string& cont)
             -> base::Expected<std::optional<api::AgentSessionPrompts>> {
    const base::Error refused("the prompt search was refused");
    // The namespace becomes a step of the request path, so an unacceptable one is turned down
    // before anything is sent.
    if (pathStepRefusal({{"namespace", ns}})) return base::Fail(refused);
    auto got = promptsRead<api::AgentSessionPrompts>(
        ctx, socket, localapi::AgentSessionPromptSearch(ns, literal, cont), dial);
    if (!got) return base::Fail(got.error());
    if (got->route.Missing) return base::Fail(recentread::ErrNoPromptSearch);
    if (got->route.Refused) {
      const int status = got->route.Refused->Status;
      if (status == 401 || status == 403) return base::Fail(recentread::ErrNoPromptSearch);
      return base::Fail(refused);
    }
    return std::move(got->doc);
  };
}

base::Expected<Doc> FleetAgentSessions(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, std::string_view search,
                                       std::string_view cont,
                                       const std::vector<std::string>& fields, bool mine,
                                       const Dialer& dial) {
  // One deadline covers the list and the prompt search together, so a slow list leaves less time
  // for the search.
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  WatchCursor cursor;
  const std::string scope = mine ? "owner-self" : "";
  // The lister hands recentread plain errors; the refusal or unusable
  // answer behind the last one is kept here to be told as such.
  std::optional<walkError> failed;

  // Captures this function's locals by reference, so the lister must not be used after the
  // function returns.
  recentread::ListerFunc lister([&](const base::Context& list_ctx, const recentread::Query& q)
                                    -> base::Expected<api::ObjectList> {
    base::QueryPairs values = recentread::Values(q);
    walkResult<api::ObjectList> page = [&]() -> walkResult<api::ObjectList> {
      if (!q.Namespace.empty()) {
        if (auto refused = pathStepRefusal({{"namespace", q.Namespace}})) {
          return std::unexpected(refusedWalk(*refused));
        }
        // The namespace route takes the owner filter as a query pair; the fleet route below gets
        // it through the mine argument. Both then require the same scope confirmation.
        if (mine) values.emplace_back("owner", "self");
        return getListWithScope(list_ctx, socket,
                                localapi::AgentSessionsInNamespace(q.Namespace, values), scope,
                                dial);
      }
      const bool live = isLiveQuery(q);
      // Only live queries send heads and update them, so a sorted query neither uses nor disturbs
      // the cursor.
      const std::string heads = live ? cursor.Heads : "";
      return getListWithScope(list_ctx, socket,
                              localapi::FleetPage("agentsessions", values, mine, heads), scope,
                              dial);
    }();
    if (!page) {
      failed = page.error();
      return base::Fail(page.error().Err());
    }
    if (q.Namespace.empty() && isLiveQuery(q)) {
      // The revision is kept from the first page, while the heads follow the latest one: pages at
      // revisions 7 and 8 leave 7, so a watch can also cover changes made during paging.
      if (q.Continue.empty()) cursor.Revision = page->Metadata.CurrentRevision;
      cursor.Heads = page->Metadata.RemoteHeads;
    }
    return std::move(*page);
  });

  auto read = recentread::Read(read_ctx, lister, "", search, cont, fields);
  // Prefers the kept failure, which still knows a refusal from a transport failure; Read's own
  // error serves when no list request failed.
  if (!read) return sortWalkError(kLabel, failed ? *failed : walkError(read.error().Err));
  recentread::Page& page = read->Page;

  // A continuation skips the prompt search, so its hits are added once, on the first page.
  if (cont.empty() && !serverfilter::HasFieldTerm(search)) {
    base::Expected<std::vector<std::string>> extra =
        recentread::PromptNamespaces(read_ctx, lister, "", search);
    if (!extra) return base::Fail(extra.error());
    base::Expected<recentread::PromptResult> hits = recentread::PromptHitsInNamespaces(
        read_ctx, lister, promptSearch(socket, dial), "", search, page.Sessions, *extra, fields);
    // A failed search leaves the page as it was read. Once the context is done the error is
    // returned instead, so a timeout does not pass for a complete answer.
    if (!hits && read_ctx.Done()) return base::Fail(hits.error());
    if (hits) {
      page.Sessions = recentread::Merge(std::move(page.Sessions), std::move(hits->Added));
      page.PromptHits = std::move(hits->Hits);
    }
  }

  // If any origin failed, the cursor keeps its revision but drops the remote heads, so a partial
  // read hands out no remote positions to resume from.
  if (!read->OriginErrors.empty()) cursor.Heads.clear();
  // Origin errors go out as warnings beside the page and do not set a failing exit code.
  return Doc{.Stdout = indentJSON(page.JSON()) + "\n",
             .Stderr = warningLines(read->OriginErrors),
             .Cursor = cursor};
}

}  // namespace qm::apiread
