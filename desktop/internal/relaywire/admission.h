// How every relay takes in a page's request: the request line within a
// short bound, its ticket checked before the rest of the head is read, and
// only then the connection counted among the requests being served, with
// the rest of the head read by the relay's own deadline.
//
//   auto head = ReadAdmittedHead(server, page, conn, headerBytes, requestTimeout);
//   switch (head.outcome) { case AdmittedHead::Outcome::kAdmitted: ... }
//
// Thread-safety: called from the connection's own task.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_ADMISSION_H_
#define DESKTOP_INTERNAL_RELAYWIRE_ADMISSION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/net/socket.h"
#include "desktop/internal/relaywire/page_request.h"
#include "desktop/internal/relaywire/server.h"

namespace qm::relaywire {

struct AdmittedHead {
  enum class Outcome {
    kAdmitted,    // request holds the parsed head
    kNoTicket,    // the request line did not present the ticket
    kFull,        // as many requests are served already, or the relay closes
    kUnreadable,  // the head could not be read or parsed in time
    kSilent,      // the peer sent nothing at all
  };
  Outcome outcome = Outcome::kUnreadable;
  std::unique_ptr<PageRequest> request;
};

// Reads the head of conn's request. The deadline for the whole head is
// headBound from now; the request line must come within requestLineBound.
AdmittedHead ReadAdmittedHead(Server& server, base::Socket& page, std::uint64_t conn,
                              std::size_t headBudget, std::chrono::nanoseconds headBound);

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_ADMISSION_H_
