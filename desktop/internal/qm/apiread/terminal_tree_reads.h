// The daemon's terminal-tree routes: one section of the tree, the source
// folders of a workstation, and one tree action.
//
//   auto tree = qm::apiread::TerminalTree(ctx, socket, 15s, "terminals");
//   if (!tree && tree.error().Refused) Show(tree.error().Refused->Message);
//   if (!tree && base::Is(tree.error().Err, qm::apiread::ErrNoRoute)) ...  // an older daemon
//
// A failure is the transport's error (matching ErrNotSent or ErrAnswerLost;
// ErrNoRoute for a route the daemon lacks) or the daemon's refusal. There is
// no fallback to the tool.
//
// Thread-safety: free functions; each opens its own connection.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_TERMINAL_TREE_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_TERMINAL_TREE_READS_H_

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "pkg/api/terminal_tree.h"

namespace qm::apiread {

// The daemon refused: its status, reason word and message.
struct Refusal {
  int Status = 0;
  std::string Reason{};
  std::string Message{};
  bool operator==(const Refusal&) const = default;
};

// Why a tree route gave no document: Err always says it in words; Refused
// is set when the daemon answered with a refusal.
struct TreeFailure {
  base::Error Err;
  std::optional<Refusal> Refused{};
};
template <class T>
using TreeExpected = std::expected<T, TreeFailure>;

// The tree route for section ("terminals" or "projects").
TreeExpected<api::TerminalTree> TerminalTree(const base::Context& ctx, const std::string& socket,
                                             std::chrono::nanoseconds timeout,
                                             std::string_view section,
                                             const Dialer& dial = DefaultDialer());

// The source folders the workstation ns/name offers; an answer without a
// list is a refusal.
TreeExpected<std::vector<std::string>> TerminalTreeSources(const base::Context& ctx,
                                                           const std::string& socket,
                                                           std::chrono::nanoseconds timeout,
                                                           std::string_view ns,
                                                           std::string_view name,
                                                           const Dialer& dial = DefaultDialer());

// Posts one tree action. A 404 or 405 that is a status document is a
// refusal, not a missing route; an accepted answer that does not decode
// matches ErrAnswerLost.
TreeExpected<api::TerminalTreeActionResult> TerminalTreeAction(
    const base::Context& ctx, const std::string& socket, std::chrono::nanoseconds timeout,
    const api::TerminalTreeActionRequest& req, const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_TERMINAL_TREE_READS_H_
