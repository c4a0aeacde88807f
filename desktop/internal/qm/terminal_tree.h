// The desktop's side of the daemon's terminal tree: reading a section,
// reading a workstation's source folders, and posting one tree action, with
// every failure turned into flags and a sentence for the user.
//
//   auto tree = qm::ReadTerminalTree(ctx, "terminals");
//   if (!tree) {
//     auto [missing, sentence] = qm::TreeReadFailure(tree.error());
//   }
//   qm::TreeOutcome out = qm::PostTreeAction(ctx, gate, {.Action = "close", ...});
//   if (out.Result) ... else Show(out.Sentence);
//
// Thread-safety: free functions; each request opens its own connection.
// Never call them with the App lock held.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_TREE_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_TREE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/apiread/tree_reads.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/write_gate.h"
#include "pkg/api/terminal_tree.h"

namespace qm {

inline constexpr std::chrono::seconds treeReadTimeout{15};
inline constexpr std::chrono::seconds treeActionTimeout{90};

// The tree section ("terminals" or "projects") through the daemon's socket.
apiread::RouteResult<api::TerminalTree> ReadTerminalTree(const base::Context& ctx,
                                                          std::string_view section,
                                                          const std::string& socket = apiSocket());

// What a failed tree read means to the user: the daemon lacks the route
// (missing), or a refusal's message; both empty otherwise.
struct TreeReadFailureWords {
  bool missing = false;
  std::string sentence{};
};
TreeReadFailureWords TreeReadFailure(const apiread::RouteError& err);

// The workstation's source folders, or none and the sentence that says why.
struct WorktreeSources {
  std::vector<std::string> Sources{};
  std::string Sentence{};
};
WorktreeSources ReadWorktreeSources(const base::Context& ctx, std::string_view ns,
                                    std::string_view name,
                                    const std::string& socket = apiSocket());

// The outcome of one posted tree action.
struct TreeOutcome {
  // Present exactly when the daemon accepted the action.
  std::optional<api::TerminalTreeActionResult> Result{};
  std::string Reason{};
  std::string Sentence{};
  // The daemon received it but its answer was lost.
  bool Lost = false;
  // It never reached the daemon: nothing changed.
  bool NotSent = false;
  // The daemon is older than the application.
  bool NoRoute = false;
  bool operator==(const TreeOutcome&) const = default;
};

// Posts req when the write gate is open; with the gate closed nothing is
// sent.
TreeOutcome PostTreeAction(const base::Context& ctx, const WriteGate& gate,
                           const api::TerminalTreeActionRequest& req,
                           const std::string& socket = apiSocket());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_TREE_H_
