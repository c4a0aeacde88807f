// Typed daemon reads of whole lists: the user's own fleet, workstations by
// namespace or label, credential providers, authorisations, cloud
// identities, pools, local bindings and host accesses.
//
//   base::Expected<qm::apiread::Doc> doc =
//       qm::apiread::FleetList(ctx, socket, std::chrono::seconds(15), "workstations");
//   if (!doc) return RunToolInstead();  // never reached, or the answer was lost
//   ResumeWatchFrom(doc->Cursor);
//
// Each Doc holds the items as an indented JSON array, the shape of the
// tool's JSON output; a refusal or an unusable answer is a failed Doc
// labelled "get", and only a transport failure is an error.
//
// Thread-safety: free functions; each read opens its own connections and
// keeps its state on its own stack.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_FLEET_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_FLEET_READS_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"

namespace qm::apiread {

inline constexpr std::chrono::seconds workstationsMatchingBound{15};
inline constexpr std::chrono::seconds workstationExistsBound{5};

// Every workstation of ns whose labels match selector.
base::Expected<Doc> WorkstationsMatching(const base::Context& ctx, const std::string& socket,
                                         std::string_view ns, std::string_view selector,
                                         const Dialer& dial = DefaultDialer());

// Whether ns holds any workstation. Every failure, a refusal included, is
// the error.
base::Expected<bool> WorkstationExists(const base::Context& ctx, const std::string& socket,
                                       std::string_view ns, const Dialer& dial = DefaultDialer());

// The caller's own objects of resource ("workstations", "terminalsessions").
// Every page must confirm the owner filter. The cursor carries the first
// page's revision and the last remote heads the daemon handed out, also on
// a failed Doc.
base::Expected<Doc> FleetList(const base::Context& ctx, const std::string& socket,
                              std::chrono::nanoseconds timeout, std::string_view resource,
                              const Dialer& dial = DefaultDialer());

// Whole lists under one deadline of timeout.
base::Expected<Doc> OrgCredentialProviders(const base::Context& ctx, const std::string& socket,
                                           std::chrono::nanoseconds timeout,
                                           const Dialer& dial = DefaultDialer());
base::Expected<Doc> CredentialProviders(const base::Context& ctx, const std::string& socket,
                                        std::chrono::nanoseconds timeout,
                                        const Dialer& dial = DefaultDialer());
base::Expected<Doc> GlobalCredentialProviders(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              const Dialer& dial = DefaultDialer());
base::Expected<Doc> UserAuthorizations(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout,
                                       const Dialer& dial = DefaultDialer());
base::Expected<Doc> CloudIdentities(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view ns,
                                    const Dialer& dial = DefaultDialer());
base::Expected<Doc> Workstations(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout,
                                 const Dialer& dial = DefaultDialer());
base::Expected<Doc> WorkstationPools(const base::Context& ctx, const std::string& socket,
                                     std::chrono::nanoseconds timeout,
                                     const Dialer& dial = DefaultDialer());
// A 404 is a refusal, not an empty list.
base::Expected<Doc> LocalBindings(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout,
                                  const Dialer& dial = DefaultDialer());
// A daemon without the route (404 or 405) has no host accesses: "[]\n".
base::Expected<Doc> HostAccesses(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout,
                                 const Dialer& dial = DefaultDialer());
// This computer's local terminal sessions; a daemon without the route (404
// or 405) has none: "[]\n".
base::Expected<Doc> LocalTerminalSessions(const base::Context& ctx, const std::string& socket,
                                          std::chrono::nanoseconds timeout,
                                          const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_FLEET_READS_H_
