// Who besides its owner can see an agent session: the namespace's grants
// read as a listing per session name, and the rows decorated with their
// people, whether they reach the user only through a share, and whether
// their namespace's shares are still unread or failed to read.
//
//   base::Expected<qm::SessionShares> got = qm::ReadSessionShares(ctx, "team");
//   std::map<std::string, std::optional<qm::SessionShares>> listings;
//   listings["team"] = got ? std::optional(*got) : std::nullopt;  // nullopt: "unavailable"
//   qm::DecorateSessionShares(rows, {"ada"}, listings);  // no entry at all: "pending"
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_SESSION_SHARES_H_
#define DESKTOP_INTERNAL_QM_SESSION_SHARES_H_

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/launcher.h"
#include "pkg/api/object.h"

namespace qm {

inline constexpr std::chrono::seconds sessionShareReadTimeout{15};

// One grant on a session name.
struct sessionShare {
  std::string origin{};
  // The incarnation the grant is bound to; empty for any.
  std::string uid{};
  // "Write" or "Read".
  std::string role{};
  std::vector<std::string> subjects{};

  friend bool operator==(const sessionShare&, const sessionShare&) = default;
};

// One namespace's shares, by session name.
using SessionShares = std::map<std::string, std::vector<sessionShare>, std::less<>>;

// Listings by namespace; an entry without a value is a failed read.
using SessionShareListings = std::map<std::string, std::optional<SessionShares>, std::less<>>;

// The grants that share sessions, by session name: enabled grants on an
// AgentSession name with "attach" (Write) or "transcript-read" (Read).
SessionShares sessionShareListing(std::span<const api::Object> grants);

// subject without "user:" and cut at its first "@" as the name.
SessionListPerson sharePerson(const std::string& subject, const std::string& role, bool you);

// Sets People, SharedWithMe and ShareStatus of every row from listings.
void DecorateSessionShares(std::vector<AgentSession>& rows,
                           std::span<const std::string> signedInUsers,
                           const SessionShareListings& listings);

// The shares of ns: the daemon's grants, else the tool's listing when the
// daemon could not be asked. Every origin must have been read.
base::Expected<SessionShares> ReadSessionShares(const base::Context& ctx, const std::string& ns,
                                                const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_SHARES_H_
