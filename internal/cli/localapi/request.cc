/*
 * Pins a request by rewriting the origin segment in a copy, leaving the original unchanged.
 */
#include "internal/cli/localapi/request.h"

#include "base/gotext/url_escape.h"

namespace qm::localapi {

std::optional<Request> Request::WithOriginConnection(std::string_view origin,
                                                     std::string_view connection) const {
  if (origin.empty() || origin == "self" || connection.empty()) return std::nullopt;
  const std::string escaped = base::PathEscape(origin);
  // Escaped just as targeted() writes it, or the search would miss. The closing slash keeps origin
  // "a" from matching "/to/ab/".
  const std::string segment = "/to/" + escaped + "/";
  const std::size_t at = Target.find(segment);
  if (at == std::string::npos) return std::nullopt;
  Request pinned = *this;
  pinned.Target.replace(at, segment.size(),
                        "/to-connection/" + escaped + "/" + base::PathEscape(connection) + "/");
  return pinned;
}

}  // namespace qm::localapi
