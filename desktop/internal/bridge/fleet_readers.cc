// The real readers of the fleet code.
#include <memory>
#include <utility>

#include "desktop/internal/bridge/fleet_read.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/terminal_session.h"
#include "desktop/internal/qm/terminal_tree.h"
#include "desktop/internal/qm/session_reads.h"
#include "desktop/internal/qm/workstation_reads.h"

namespace qm::bridge {

// Fills a fleetReaders with captureless lambdas that forward to the qm and fleetwatch reads, so
// code that goes through the table runs just as well on other functions, as when a test replaces
// single slots. Several only pass their arguments on. Opening a watch also converts its result,
// the two session lists turn arguments into options, and the status read keeps part of its answer.
fleetReaders fleetReaders::Real() {
  fleetReaders r;
  r.listWorkstations = [](const base::Context& ctx, std::string_view ownNode,
                          const termtree::Subjects& subjects) {
    return qm::ListOwnWorkstations(ctx, ownNode, subjects);
  };
  // The return type is spelled out so that the error return and the stream return both convert to
  // one Expected.
  r.openWatch = [](const base::Context& ctx, std::string_view resource, bool mine,
                   const apiread::WatchCursor& cursor)
      -> base::Expected<std::unique_ptr<fleetwatch::Stream>> {
    auto opened = qm::OpenFleetWatch(ctx, resource, mine, cursor);
    if (!opened) return base::Fail(opened.error());
    // The opened watch is moved into the adapter, so it must not be used after this line.
    return fleetwatch::FromDaemon(std::move(*opened));
  };
  r.readReference = [](const fleetwatch::Reference& ref, const base::Context& ctx,
                       std::string_view ownNode, const termtree::Subjects& subjects) {
    return fleetwatch::Read(ref, ctx, ownNode, subjects);
  };
  r.readPlacements = [](const base::Context& ctx) { return qm::ReadPlacements(ctx); };
  r.listSessions = [](const base::Context& ctx, const std::string& search, bool mine,
                      const std::shared_ptr<qm::promptexcerpts::Set>& excerpts) {
    // listMoreSessions builds the same pair of options. Change both together, or later pages are
    // read under other settings than the first.
    return qm::ListAgentSessions(ctx, search,
                                 {qm::WithOwnSessions(mine), qm::WithPromptExcerpts(excerpts)});
  };
  r.listMoreSessions = [](const base::Context& ctx, const std::string& search,
                          const std::string& cont, bool mine,
                          const std::shared_ptr<qm::promptexcerpts::Set>& excerpts) {
    return qm::ListMoreAgentSessions(ctx, search, cont,
                                     {qm::WithOwnSessions(mine), qm::WithPromptExcerpts(excerpts)});
  };
  r.listTerminals = [](const base::Context& ctx) { return qm::ListOwnTerminalSessions(ctx); };
  r.listLocalTerminals = [](const base::Context& ctx) {
    return qm::ListLocalTerminalSessions(ctx);
  };
  r.readSharedTerminal = [](const base::Context& ctx, std::chrono::nanoseconds timeout,
                            std::string_view origin, std::string_view ns, std::string_view name) {
    return qm::ReadSharedTerminalSession(ctx, timeout, origin, ns, name);
  };
  r.readTree = [](const base::Context& ctx, std::string_view section) {
    return qm::ReadTerminalTree(ctx, section);
  };
  // Status answers with a pair; its second half is dropped here and does not reach callers.
  r.readStatus = [](const base::Context& ctx) { return qm::Status(ctx).first; };
  return r;
}

}  // namespace qm::bridge
