// Projecting the daemon's AgentSession objects into session rows, reading a
// whole list answer into a page, recomputing the verb gates as time passes,
// and joining rows to the workstation fleet.
//
//   auto [page, err] = qm::ProjectWatchedSessions(ctx, result, excerpts, now);
//   if (err) return Report(*err);
//   page.Sessions = qm::DecorateOwnership(std::move(page.Sessions), users);
//   page.Sessions = qm::JoinSessionWorkstations(std::move(page.Sessions), fleet);
//
// Nothing here keeps state; the only input or output is the prompt fill of
// the excerpt set (promptexcerpts.h) when a list read asks for it.
//
// Thread-safety: free functions; the excerpt set guards itself.
#ifndef DESKTOP_INTERNAL_QM_SESSION_PROJECT_H_
#define DESKTOP_INTERNAL_QM_SESSION_PROJECT_H_

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/object.h"

namespace qm {

// One page of the session list.
struct AgentSessionPage {
  std::vector<AgentSession> Sessions{};
  // The list went on beyond this page.
  bool Truncated = false;
  // The token of the next page; empty when there is none.
  std::string Continue{};

  bool operator==(const AgentSessionPage&) const = default;
};

// One row per object, in order; never fails, never skips.
std::vector<AgentSession> projectAgentSessionsAt(std::span<const api::Object> objects,
                                                 const promptexcerpts::Set* excerpts,
                                                 base::NanoTime now);
std::vector<AgentSession> projectAgentSessions(std::span<const api::Object> objects,
                                               const promptexcerpts::Set* excerpts);

// The page the list document in r.Output holds. A failed r gives an empty
// page and no error (the caller reports r). fill: read the prompt heads the
// excerpt set lacks before projecting.
std::pair<AgentSessionPage, std::optional<base::Error>> projectAgentSessionDocument(
    const base::Context& ctx, const Result& r, promptexcerpts::Set* excerpts, base::NanoTime now,
    bool fill);

// projectAgentSessionDocument without a fill: only excerpts already held.
std::pair<AgentSessionPage, std::optional<base::Error>> ProjectWatchedSessions(
    const base::Context& ctx, const Result& r, promptexcerpts::Set* excerpts, base::NanoTime now);

// The row of one object a watch event delivered.
AgentSession ProjectWatchedSession(const api::Object& o, const promptexcerpts::Set* excerpts,
                                   base::NanoTime now);

// Recomputes row's eight gate fields from o at now; true when any changed.
bool RefreshSessionPower(AgentSession& row, const api::Object& o, base::NanoTime now);

// Sets the workstation facts of each row from the fleet.
std::vector<AgentSession> JoinSessionWorkstations(std::vector<AgentSession> rows,
                                                  std::span<const Workstation> fleet);

// The object is an AgentSession of the workstations API with a namespace,
// name and uid; else the sentence that says what it lacks.
base::Expected<> checkSessionObject(const api::Object& o);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_PROJECT_H_
