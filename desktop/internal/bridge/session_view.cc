// The session views' saver: the page's choice applied to the state, all
// eight session view values written to their file, and the state pushed; a
// change of scope also starts the session list over.
//
//   base::Expected<> saved = setSessionViewPref([](State& s) { s.SessionTimestamps = "off"; });
//
// The change stands for this run even when the file cannot be written; the
// caller answers the write's error.
#include <functional>
#include <mutex>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/prefs.h"

namespace qm::bridge {

base::Expected<> App::setSessionViewPref(const std::function<void(State&)>& change) {
  // Writers of the file take turns, so the file ends with the last change.
  std::lock_guard prefs(sessionViewPrefsMu_);
  qm::SessionViewPrefs view;
  bool scopeChanged = false;
  {
    std::lock_guard lock(mu_);
    const std::string scopeBefore = sessionScopeLocked();
    change(state_);
    // Rows of another scope must not stand for this one, even for a moment.
    scopeChanged = sessionScopeLocked() != scopeBefore;
    if (scopeChanged) {
      invalidateSessionQueryLocked();
      state_.SessionsLoaded = false;
      state_.SessionsTruncated = false;
      state_.SessionsError.clear();
      state_.SessionsScope.clear();
      sessionsPolled_.clear();
      decorateSessionsLocked();
    }
    view.Timestamps = state_.SessionTimestamps;
    view.ToolLevel = state_.SessionToolLevel;
    view.ShowMode = state_.SessionShowMode;
    view.ConversationWidth = state_.SessionConversationWidth;
    view.DrawerDock = state_.SessionDrawerDock;
    view.DrawerWidth = state_.SessionDrawerWidth;
    view.Scope = state_.SessionScope;
    view.Collapsed = state_.SessionCollapsedGroups;
  }
  base::Expected<> saved = qm::SaveSessionViewPrefs(view);
  push();
  if (scopeChanged) {
    spawnAction("refresh sessions", [this] { refreshFleetPlan(fleetPlan{.sessions = true}); });
  }
  return saved;
}

}  // namespace qm::bridge
