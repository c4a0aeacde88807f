// How often a workstation or session write is sent again after the daemon
// answers it with a conflict, and how long it waits in between.
//
// A conflict means another writer changed the object after we read it, so
// the write re-reads the object and applies its edit again. The waits are
// short because the other writer is usually done within milliseconds:
//
//   auto b = qm::backoff::New(qm::powerreport::Policy);
//   for (int attempt = 1;; ++attempt) {
//     Answer a = Send(...);
//     if (!IsConflict(a) || attempt >= qm::powerreport::Attempts) break;
//     if (!b.Sleep(ctx)) break;
//     Reread(...);
//   }
//
// Thread-safety: constants.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_POLICY_H_
#define INTERNAL_WORKSTATION_POWERREPORT_POLICY_H_

#include <chrono>

#include "internal/backoff/backoff.h"

namespace qm::powerreport {

// Full-jitter back-off from 2 ms up to 50 ms: the five retries wait up to 2,
// 4, 8, 16 and 32 ms.
inline constexpr backoff::Policy Policy{
    .Base = std::chrono::milliseconds(2),
    .Max = std::chrono::milliseconds(50),
};

// The most sends of one write, the first included, before a conflict is
// reported as final.
inline constexpr int Attempts = 6;

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_POLICY_H_
