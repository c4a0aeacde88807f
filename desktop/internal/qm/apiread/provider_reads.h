// Typed daemon reads about providers: the MCP providers the user may
// connect, and the local provider report of this computer in the shape of
// the tool's status output.
//
//   base::Expected<qm::apiread::Doc> doc =
//       qm::apiread::ProviderStatus(ctx, socket, std::chrono::seconds(5));
//   if (!doc) return RunToolInstead();
//   // doc->Stdout: {"daemon":{"running":true},"local":{"source":...}}
//
// Thread-safety: free functions; each read opens its own connection.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_PROVIDER_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_PROVIDER_READS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"

namespace qm::apiread {

// The list of connectable MCP providers, passed on as the daemon wrote it
// once it checks out. A route the daemon lacks is an error matching
// ErrNotSent.
base::Expected<Doc> MCPProviders(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout,
                                 const Dialer& dial = DefaultDialer());

// The local provider report built from this computer's node information. A
// 404 means the daemon has none: the report then comes from the device
// alone, with no providers.
base::Expected<Doc> ProviderStatus(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout,
                                   const Dialer& dial = DefaultDialer());

// The local provider report built from the daemon's answer to
// "/nodeinfos/self" (nothing: the daemon has no node information).
base::Expected<Doc> ProviderReportOf(std::optional<std::string_view> node_info);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_PROVIDER_READS_H_
