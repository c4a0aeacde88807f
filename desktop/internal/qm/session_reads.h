// The session list, its further pages and single sessions, read through
// the daemon, or through the companion tool when the daemon cannot be
// asked; and the prompt-head reader behind the excerpt set.
//
//   auto [page, r] = qm::ListAgentSessions(ctx, "login", {qm::WithOwnSessions(true),
//                                                        qm::WithPromptExcerpts(excerpts)});
//   if (!r.OK()) return ShowError(r.Reason());
//   auto [more, r2] = qm::ListMoreAgentSessions(ctx, "login", page.Continue, {...same...});
//   auto [row, r3] = qm::ReadAgentSession(ctx, "team", "fix-login", {});
//
// Every read waits at most 15 s. A daemon answer, refusals included, is
// taken as it is: the tool runs only when the request failed in transport.
//
// Thread-safety: free functions without state; the excerpt set guards
// itself.
#ifndef DESKTOP_INTERNAL_QM_SESSION_READS_H_
#define DESKTOP_INTERNAL_QM_SESSION_READS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/session_project.h"

namespace qm {

inline constexpr std::chrono::seconds sessionReadTimeout{15};
// The deadline of one prompt-head read.
inline constexpr std::chrono::seconds promptReadTimeout{15};

struct sessionReadOptions {
  // Absent: excerpts come from the inline prompt.
  std::shared_ptr<promptexcerpts::Set> excerpts{};
  // Only the signed-in user's own sessions.
  bool mine = false;
};

using SessionReadOption = std::function<void(sessionReadOptions&)>;

SessionReadOption WithOwnSessions(bool mine);
SessionReadOption WithPromptExcerpts(std::shared_ptr<promptexcerpts::Set> excerpts);
// The options applied in order, a later one overriding an earlier one.
sessionReadOptions readOptionsOf(const std::vector<SessionReadOption>& opts);

// The field paths the daemon's list read asks of each session.
const std::vector<std::string>& agentSessionListFields();

std::pair<AgentSessionPage, Result> ListAgentSessions(
    const base::Context& ctx, std::string_view search,
    const std::vector<SessionReadOption>& opts = {}, const Launcher& launcher = Launcher::System());
// The page after the one whose Continue is cont, with the same search and
// options as the first.
std::pair<AgentSessionPage, Result> ListMoreAgentSessions(
    const base::Context& ctx, std::string_view search, std::string_view cont,
    const std::vector<SessionReadOption>& opts = {}, const Launcher& launcher = Launcher::System());
// The row is valid only when the Result is OK.
std::pair<AgentSession, Result> ReadAgentSession(const base::Context& ctx, std::string_view ns,
                                                 std::string_view name,
                                                 const std::vector<SessionReadOption>& opts = {},
                                                 const Launcher& launcher = Launcher::System());

// The session JSON of a single read when r is OK and names the session
// ns/name; else r comes back with its error set.
std::pair<std::string, Result> checkedSessionSource(Result r, std::string_view ns,
                                                    std::string_view name);

// The excerpt reader: the daemon's prompt heads, else the tool's inputs.
promptexcerpts::Heads readPromptHeads(const base::Context& ctx, const std::string& ns,
                                      const std::vector<std::string>& names,
                                      const Launcher& launcher = Launcher::System());
// A set that reads through readPromptHeads.
std::shared_ptr<promptexcerpts::Set> NewPromptExcerpts(
    const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_READS_H_
