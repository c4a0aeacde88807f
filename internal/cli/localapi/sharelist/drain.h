// A bounded drain of a namespace's grants, for the session-share read.
//
// Finding who a session is shared with means reading every grant of its
// namespace. That read is bounded at 4 pages (2,000 grants at the usual page
// size): a namespace with more fails with ErrLimit instead of holding the
// caller up.
//
//   auto grants = qm::sharelist::Drain([&](int limit, const std::string& cont) {
//     return ReadPage(qm::localapi::GrantsIn(ns, limit, cont));
//   });
//   if (!grants && base::Is(grants.error(), qm::sharelist::ErrLimit)) ShowTooMany();
//
// Thread-safety: Drain calls page on the caller's thread.
#ifndef INTERNAL_CLI_LOCALAPI_SHARELIST_DRAIN_H_
#define INTERNAL_CLI_LOCALAPI_SHARELIST_DRAIN_H_

#include "base/error.h"
#include "pkg/api/list.h"

namespace qm::sharelist {

inline const base::Error ErrLimit{"the namespace has too many grants to check session shares"};

// The most page requests one drain makes.
inline constexpr int kMaxPages = 4;

// Every page merged as api::DrainList merges them. A list that would need a
// fifth page fails with ErrLimit without asking for it; nothing of the pages
// read before is returned.
base::Expected<api::ObjectList> Drain(const api::PageFunc& page);

}  // namespace qm::sharelist

#endif  // INTERNAL_CLI_LOCALAPI_SHARELIST_DRAIN_H_
