/*
 * Takes in a request head in two stages under two deadlines. ReadHead calls back once the request
 * line is in; the callback checks the ticket, asks the server for a place and then extends the
 * deadline for the header fields. Why it refused travels out in a captured variable, since
 * ReadHead reports one error for either reason.
 */
#include "desktop/internal/relaywire/admission.h"

#include <algorithm>

namespace qm::relaywire {

AdmittedHead ReadAdmittedHead(Server& server, base::Socket& page, std::uint64_t conn,
                              std::size_t headBudget, std::chrono::nanoseconds headBound) {
  const auto now = std::chrono::steady_clock::now();
  const base::SteadyTime headDeadline =
      now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(headBound);
  // The earlier of the two, so a headBound shorter than requestLineBound still holds.
  page.SetDeadline(std::min(headDeadline, base::SteadyTime(now + requestLineBound)));
  AdmittedHead::Outcome refused = AdmittedHead::Outcome::kUnreadable;
  auto read =
      PageRequest::ReadHead(page, server.Context(), headBudget, [&](std::string_view target) {
        if (!AfterTicket(target, server.Ticket())) {
          refused = AdmittedHead::Outcome::kNoTicket;
          return false;
        }
        // Asked after the ticket check, so a request without the ticket takes no place.
        if (!server.Admit(conn)) {
          refused = AdmittedHead::Outcome::kFull;
          return false;
        }
        page.SetDeadline(headDeadline);
        return true;
      });
  if (read) return {AdmittedHead::Outcome::kAdmitted, std::move(*read)};
  if (base::Is(read.error(), ErrRequestLineRefused)) return {refused, nullptr};
  if (base::Is(read.error(), ErrNothingSent)) return {AdmittedHead::Outcome::kSilent, nullptr};
  return {AdmittedHead::Outcome::kUnreadable, nullptr};
}

}  // namespace qm::relaywire
