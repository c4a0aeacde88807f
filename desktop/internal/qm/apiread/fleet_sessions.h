// The page of the agent-session list, read through the daemon: live and
// recent sessions with the search applied and the sessions whose prompts
// hold its needle, written as the JSON the tool prints for its recent
// sessions.
//
//   base::Expected<Doc> page = FleetAgentSessions(ctx, socket, 15s, "login", "", {}, true);
//   if (!page) return RunToolInstead();   // transport failure
//   ResumeWatchFrom(page->Cursor);        // the live list's revision and remote heads
//
// A refusal or an unusable answer is a failed Doc labelled
// "agentsession recent"; a failed prompt search leaves the page without
// prompt hits unless the deadline ended.
//
// Thread-safety: free functions; one call makes its requests one at a time.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_FLEET_SESSIONS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_FLEET_SESSIONS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/agentsession/recentread/recentread.h"

namespace qm::apiread {

// mine: only the caller's own sessions, which every page must confirm.
base::Expected<Doc> FleetAgentSessions(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, std::string_view search,
                                       std::string_view cont,
                                       const std::vector<std::string>& fields, bool mine,
                                       const Dialer& dial = DefaultDialer());

// The prompt search of a namespace through the daemon: a namespace whose
// origin has no prompt search, or refuses it as unauthorised or forbidden,
// answers recentread::ErrNoPromptSearch.
recentread::PromptSearch promptSearch(const std::string& socket,
                                      const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_FLEET_SESSIONS_H_
