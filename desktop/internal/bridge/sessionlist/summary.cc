/*
 * Puts each counted row into one of three groups and joins the groups that are not empty into a
 * line, returned with the count of the first.
 */
#include "desktop/internal/bridge/sessionlist/summary.h"

#include <vector>

namespace qm::sessionlist {

std::pair<std::string, std::int64_t> Summary(std::span<const qm::AgentSession> rows,
                                             bool mineOnly) {
  std::int64_t needYou = 0, working = 0, atRest = 0;
  for (const qm::AgentSession& r : rows) {
    // Rows without an owner stay in, whatever Mine says.
    if (mineOnly && !r.Owner.empty() && !r.Mine) continue;
    const bool resting = qm::RestingPhase(r.Phase);
    // A resting row with a request still pending counts as at rest.
    if (r.PendingID != 0 && !resting) {
      ++needYou;
    } else if (resting) {
      ++atRest;
    } else {
      ++working;
    }
  }
  if (needYou + working + atRest == 0) return {"No sessions", 0};
  std::string line;
  const auto part = [&](std::int64_t n, const char* words) {
    if (n <= 0) return;
    if (!line.empty()) line += " \u00b7 ";
    line += std::to_string(n) + words;
  };
  part(needYou, " need you");
  part(working, " working");
  part(atRest, " at rest");
  return {line, needYou};
}

}  // namespace qm::sessionlist
