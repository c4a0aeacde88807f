// The reads whose caller tells a missing route from a refusal: the
// document, or a RouteRead that says which. Included by this package's
// sources only; it brings in nlohmann/json.hpp.
//
//   auto got = promptsRead<api::AgentSessionTexts>(ctx, socket, req, dial);
//   if (!got) return Fail(got.error());  // transport
//   if (got->route.Missing) ...
#ifndef DESKTOP_INTERNAL_QM_APIREAD_PROMPTS_READ_H_
#define DESKTOP_INTERNAL_QM_APIREAD_PROMPTS_READ_H_

#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "internal/cli/localapi/request.h"

namespace qm::apiread {

// The daemon, or the origin behind it, lacks the route.
inline bool routeAbsent(const answer& a) {
  return a.missingRoute() || (a.status == 501 && a.reason() == "OriginRouteMissing");
}

template <class Document>
struct routeDocument {
  std::optional<Document> doc{};
  RouteRead route{};
};

template <class Document>
base::Expected<routeDocument<Document>> promptsRead(const base::Context& ctx,
                                                    const std::string& socket,
                                                    const localapi::Request& req,
                                                    const Dialer& dial) {
  base::Expected<answer> got = get(ctx, socket, req, dial);
  if (!got) return base::Fail(got.error());
  if (routeAbsent(*got)) return routeDocument<Document>{.route = {.Missing = true}};
  if (!got->ok()) return routeDocument<Document>{.route = {.Refused = refusalOf(*got)}};
  base::Expected<Document> decoded = base::DecodeJSON<Document>(got->body);
  if (!decoded) {
    return routeDocument<Document>{
        .route = {.Refused = Refusal{.Status = got->status,
                                     .Message = "the daemon's answer did not decode"}}};
  }
  return routeDocument<Document>{.doc = std::move(*decoded)};
}

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_PROMPTS_READ_H_
