// The daemon client of the terminal tree: one section of the tree, the
// worktree sources of a workstation, and one tree action.
//
//   RouteResult<api::TerminalTree> tree = TerminalTree(ctx, socket, 15s, "terminals");
//   if (!tree && base::Is(tree.error().Err(), ErrNoRoute)) ShowDaemonOlderThanApp();
//   else if (!tree && tree.error().AsRefusal()) Show(tree.error().AsRefusal()->Message);
//   else if (!tree) ShowNoAnswer();   // matches ErrNotSent or ErrAnswerLost
//
// The two reads take any 404 or 405 for a route the daemon lacks; the action
// does so only without a status document, since a 404 status document may
// be the daemon refusing the action itself. An action whose answer does not
// decode reached the daemon and may have taken effect: ErrAnswerLost.
//
// Thread-safety: free functions; each call is one request on its own
// connection.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_TREE_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_TREE_READS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "pkg/api/terminal_tree.h"

namespace qm::apiread {

RouteResult<api::TerminalTree> TerminalTree(const base::Context& ctx, const std::string& socket,
                                            std::chrono::nanoseconds timeout,
                                            std::string_view section,
                                            const Dialer& dial = DefaultDialer());

// An empty list is an answer; an answer without `sources` (or with null) is
// a refusal.
RouteResult<std::vector<std::string>> TerminalTreeSources(const base::Context& ctx,
                                                          const std::string& socket,
                                                          std::chrono::nanoseconds timeout,
                                                          std::string_view ns,
                                                          std::string_view name,
                                                          const Dialer& dial = DefaultDialer());

RouteResult<api::TerminalTreeActionResult> TerminalTreeAction(
    const base::Context& ctx, const std::string& socket, std::chrono::nanoseconds timeout,
    const api::TerminalTreeActionRequest& req, const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_TREE_READS_H_
