/*
 * Turns whole-list reads into paged daemon requests and returns the items as one Doc. A
 * cluster-wide read passes its request builder through clusterList to listOf, while a read that
 * needs a namespace captures it in a lambda and goes through list. FleetList drives listPages
 * itself, because the remote heads of one page have to reach the request for the next.
 * WorkstationExists needs no paging: it asks for one object and looks only at whether the page is
 * empty.
 */
#include "desktop/internal/qm/apiread/fleet_reads.h"

#include <utility>

#include "base/gotext/url_escape.h"
#include "desktop/internal/qm/apiread/list.h"
#include "internal/cli/localapi/lists.h"

namespace qm::apiread {
namespace {

// A cluster-wide list builder as a page request.
using clusterPage = localapi::Request (*)(int, std::string_view);

// With missingIsEmpty set, a daemon that lacks the route yields "[]\n" as a success; without it
// the same answer becomes a failed Doc. The lambda bridges the two signatures: paging hands over
// the continuation as a std::string, the builder takes a view.
base::Expected<Doc> clusterList(const base::Context& ctx, const std::string& socket,
                                std::chrono::nanoseconds timeout, clusterPage page,
                                bool missingIsEmpty, const Dialer& dial) {
  return listOf(
      ctx, socket, timeout,
      [page](int limit, const std::string& cont) { return page(limit, cont); }, missingIsEmpty,
      dial);
}

}  // namespace

base::Expected<Doc> WorkstationsMatching(const base::Context& ctx, const std::string& socket,
                                         std::string_view ns, std::string_view selector,
                                         const Dialer& dial) {
  // The lambda holds views, not copies, so the strings behind ns and selector must stay alive
  // until the call returns.
  return list(
      ctx, socket, workstationsMatchingBound,
      [ns, selector](int limit, const std::string& cont) {
        return localapi::WorkstationsMatching(ns, selector, limit, cont);
      },
      dial);
}

base::Expected<bool> WorkstationExists(const base::Context& ctx, const std::string& socket,
                                       std::string_view ns, const Dialer& dial) {
  // The bound is laid over the caller's context, and the deferred release runs on both the error
  // return and the normal one.
  auto [read_ctx, release] = base::WithTimeout(ctx, workstationExistsBound);
  base::Defer released(release);
  // A limit of 1 is enough, since only emptiness matters: with two workstations in ns the page
  // holds one item and the answer is true. The empty scope asks for no confirmation from the
  // daemon.
  walkResult<api::ObjectList> page =
      getListWithScope(read_ctx, socket, localapi::WorkstationsIn(ns, 1, ""), "", dial);
  // A refusal and a transport failure are flattened into the same error here, so the caller gets
  // no failed Doc to tell them apart.
  if (!page) return base::Fail(page.error().Err());
  return !page->Items.empty();
}

base::Expected<Doc> FleetList(const base::Context& ctx, const std::string& socket,
                              std::chrono::nanoseconds timeout, std::string_view resource,
                              const Dialer& dial) {
  // The remote heads of the page before: a continuation must say where the
  // remote origins stood, or later pages could skip or repeat their items.
  std::string heads;
  // The callback keeps heads by reference across pages. If three pages answer h1, h2 and h3, the
  // requests carry nothing, h1 and h2, and h3 is left for the cursor.
  base::Expected<Doc> doc = listPages(
      ctx, timeout, false,
      [&](const base::Context& page_ctx, int limit,
          const std::string& cont) -> walkResult<api::ObjectList> {
        base::QueryPairs q{{"limit", std::to_string(limit)}};
        // The first page has no continuation, and then the key is left out rather than sent empty.
        if (!cont.empty()) q.emplace_back("continue", cont);
        // Asking for the owner's objects is not enough: "owner-self" makes the page fail unless
        // the daemon confirms that it applied the filter.
        walkResult<api::ObjectList> page = getListWithScope(
            page_ctx, socket, localapi::FleetPage(resource, q, true, heads), "owner-self", dial);
        // Updated only after a good page, and after the request that used the old value was built.
        // A page that fails leaves the heads of the one before it in place.
        if (page) heads = page->Metadata.RemoteHeads;
        return page;
      });
  // A refused list still has a Doc, so it gets the heads as well; only an error result has no
  // cursor to fill.
  if (doc) doc->Cursor.Heads = heads;
  return doc;
}

base::Expected<Doc> OrgCredentialProviders(const base::Context& ctx, const std::string& socket,
                                           std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::OrgCredentialProviders, false, dial);
}

base::Expected<Doc> CredentialProviders(const base::Context& ctx, const std::string& socket,
                                        std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::CredentialProviders, false, dial);
}

base::Expected<Doc> GlobalCredentialProviders(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::GlobalCredentialProviders, false, dial);
}

base::Expected<Doc> UserAuthorizations(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::UserAuthorizations, false, dial);
}

base::Expected<Doc> CloudIdentities(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view ns,
                                    const Dialer& dial) {
  // A builder that takes a namespace does not fit clusterPage, and a capturing lambda cannot
  // become a function pointer, so this read goes to list directly.
  return list(
      ctx, socket, timeout,
      [ns](int limit, const std::string& cont) {
        return localapi::CloudIdentities(ns, limit, cont);
      },
      dial);
}

base::Expected<Doc> Workstations(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::Workstations, false, dial);
}

base::Expected<Doc> WorkstationPools(const base::Context& ctx, const std::string& socket,
                                     std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::WorkstationPools, false, dial);
}

base::Expected<Doc> LocalBindings(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::LocalBindings, false, dial);
}

base::Expected<Doc> HostAccesses(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::HostAccesses, true, dial);
}

base::Expected<Doc> LocalTerminalSessions(const base::Context& ctx, const std::string& socket,
                                          std::chrono::nanoseconds timeout, const Dialer& dial) {
  return clusterList(ctx, socket, timeout, localapi::LocalTerminalSessions, true, dial);
}

}  // namespace qm::apiread
