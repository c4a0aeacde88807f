// Whole lists from the daemon, read page by page, and the scope check of a
// list page.
//
//   base::Expected<Doc> doc = listOf(ctx, socket, std::chrono::seconds(15),
//       [](int limit, const std::string& cont) { return localapi::Workstations(limit, cont); },
//       /*missingIsEmpty=*/false);
//   if (!doc) return RunToolInstead();  // the request failed in transport
//   // doc->Stdout: the items as an indented JSON array; doc->Stderr: one
//   // "warning: origin %q: %s" line per control plane that could not be read
//
// One deadline covers the whole walk. Pages ask for api::ListPageSize items
// and pass each page's continue token on (api::DrainList).
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_LIST_H_
#define DESKTOP_INTERNAL_QM_APIREAD_LIST_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/cli/localapi/request.h"
#include "pkg/api/list.h"

namespace qm::apiread {

// The answer header field in which the daemon confirms the scopes it
// applied to a list.
inline constexpr std::string_view listScopesHeader = "X-Quarrymint-List-Scopes";

// Builds the request of one page for a page size and a continue token.
using pageRequest = std::function<localapi::Request(int limit, const std::string& cont)>;
// Reads one page under ctx.
using pageReader = std::function<walkResult<api::ObjectList>(const base::Context& ctx, int limit,
                                                             const std::string& cont)>;

// One list page. A status outside 200 to 299 is an answerError; a scope
// (when not empty) that the daemon's X-Quarrymint-List-Scopes does not
// confirm, or a body that is no list, a decodeError.
walkResult<api::ObjectList> getListWithScope(const base::Context& ctx, const std::string& socket,
                                             const localapi::Request& req, std::string_view scope,
                                             const Dialer& dial = DefaultDialer());
walkResult<api::ObjectList> getList(const base::Context& ctx, const std::string& socket,
                                    const localapi::Request& req,
                                    const Dialer& dial = DefaultDialer());

// Every page through page, under one deadline of timeout, as a Doc: the
// items as a JSON array indented two spaces a level and a line end on
// Stdout, the origin warnings on Stderr, the first page's revision as the
// cursor. With missingIsEmpty a 404 or 405 refusal reads as an empty list
// ("[]\n"). Other refusals and unusable answers are failed Docs labelled
// "get"; transport failures are errors.
base::Expected<Doc> listPages(const base::Context& ctx, std::chrono::nanoseconds timeout,
                              bool missingIsEmpty, const pageReader& page);

// listPages over getListWithScope without a scope.
base::Expected<Doc> listOf(const base::Context& ctx, const std::string& socket,
                           std::chrono::nanoseconds timeout, const pageRequest& page,
                           bool missingIsEmpty, const Dialer& dial = DefaultDialer());
base::Expected<Doc> list(const base::Context& ctx, const std::string& socket,
                         std::chrono::nanoseconds timeout, const pageRequest& page,
                         const Dialer& dial = DefaultDialer());

// One "warning: origin %q: %s" line per origin error, in order, each with
// its line end.
std::string warningLines(const std::vector<api::OriginError>& errors);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_LIST_H_
