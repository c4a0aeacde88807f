// The one-line summary of the session list: how many sessions need the
// user, how many work, how many rest.
//
//   auto [line, needYou] = sessionlist::Summary(rows, /*mineOnly=*/true);
//   // "2 need you · 3 working · 1 at rest", 2
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SUMMARY_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SUMMARY_H_

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "desktop/internal/qm/agent_session.h"

namespace qm::sessionlist {

// With mineOnly, rows owned by someone else are left out. "No sessions"
// when no row counts.
std::pair<std::string, std::int64_t> Summary(std::span<const qm::AgentSession> rows,
                                             bool mineOnly);

}  // namespace qm::sessionlist

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SUMMARY_H_
