/*
 * Wraps the caller's page function in a counter that lives for one Drain call, so each drain
 * starts with a full allowance.
 */
#include "internal/cli/localapi/sharelist/drain.h"

#include <string>

namespace qm::sharelist {

base::Expected<api::ObjectList> Drain(const api::PageFunc& page) {
  int requested = 0;
  return api::DrainList([&](int limit, const std::string& cont) -> base::Expected<api::ObjectList> {
    if (++requested > kMaxPages) return base::Fail(ErrLimit);
    return page(limit, cont);
  });
}

}  // namespace qm::sharelist
