// What an applied status read changes besides the gate: the control planes
// and account card, the tool-version cache and the first-run marks.
#include <chrono>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/feedback/feedback.h"
#include "desktop/internal/bridge/status_fold.h"
#include "desktop/internal/qm/tool_version.h"

namespace qm::bridge {

void App::applyOriginsLocked(const qm::AuthStatus& st, std::uint64_t gen, Clock::time_point at,
                             bool viaAPI) {
  const base::NanoTime t = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
  state_.Origins.clear();
  state_.Reauth.clear();
  state_.SessionEnding.clear();
  bool loggedIn = false;
  for (const qm::Origin& o : st.Origins) {
    RawJSON row = originRow(o, t);
    if (o.NeedsReauth) state_.Reauth.push_back(row);
    if (o.SessionEndsSoon(t)) state_.SessionEnding.push_back(row);
    state_.Origins.push_back(std::move(row));
    loggedIn = loggedIn || o.LoggedIn;
  }
  state_.Account = accountRow(st.Origins);
  state_.CanAddOrigin = st.Origins.empty();
  state_.LoggedIn = loggedIn;
  {
    std::vector<feedback::Origin> rows;
    for (const qm::Origin& o : st.Origins) {
      rows.push_back({.host = o.Host, .url = o.URL, .user = o.User, .loggedIn = o.LoggedIn});
    }
    state_.FeedbackAsksEmail = feedback::AccountEmail(rows).empty();
  }
  // A finished sign-in whose account is gone again (signed out elsewhere)
  // stops showing as signed in once a read begun after it says so.
  const Login& login = state_.Login;
  if (!loggedIn && login.Done && login.OK && !login.Active && loginDoneRead_ &&
      *loginDoneRead_ < gen) {
    state_.Login = Login{};
  }

  // A daemon that answers while the gate is closed may be an older one that
  // does not report sign-ins the tool made; its "signed out" is not taken
  // as the answer for the terms.
  const bool credible = !viaAPI || gate_.Open() || st.Origins.empty() || loggedIn;
  if (termsSignInGen_ < gen && credible) {
    termsSignInGen_ = gen;
    terms_.authKnown = true;
    terms_.signedIn = loggedIn;
  }
}

void App::noteBundledVersionLocked(qm::AuthStatus& st, std::uint64_t gen, bool viaAPI) {
  if (bundled_.gen != gen) {
    // The cache was forgotten while this read ran (the tool was replaced):
    // what the read learnt may be the old tool's.
    st.CLIVersion = bundled_.version;
    return;
  }
  if (viaAPI || !st.CLIVersion.empty()) bundled_.version = st.CLIVersion;
  if (viaAPI || st.Daemon.Running) bundled_.daemon = st.Daemon.Version;
}

bool App::judgeFirstRunLocked(const qm::AuthStatus& st, bool viaAPI) {
  firstRunMarks& m = firstRun_;
  if (state_.LoggedIn) m.signedIn = true;
  const bool answered = !viaAPI || st.LocalFleet.has_value();
  if (answered || m.signedIn) m.statusAnswered = true;
  if (m.signedIn || (st.OriginsUnavailable.empty() && answered)) m.signInKnown = true;
  bool legacyMoved = false;
  if (st.LocalFleet) {
    if (st.LocalFleet->HasWorkstations) m.heldRow = true;
    legacyMoved = fleetLive_.legacyRuntime != st.LocalFleet->UnstampedRuntime;
    fleetLive_.legacyRuntime = st.LocalFleet->UnstampedRuntime;
  }
  state_.FirstRun = m.signInKnown && m.fleetAnswered && !m.signedIn && !m.heldRow;
  return legacyMoved;
}

std::string App::bundledVersionFor(const std::string& daemonVersion) {
  {
    std::lock_guard lock(mu_);
    if (!bundled_.version.empty() &&
        (bundled_.daemon.empty() || bundled_.daemon == daemonVersion)) {
      return bundled_.version;
    }
  }
  return runBundledVersion();
}

void App::forgetBundledVersion() {
  std::lock_guard lock(mu_);
  bundled_.version.clear();
  ++bundled_.gen;
}

std::string App::runBundledVersion() {
  return qm::BundledVersion(ctx_);
}

}  // namespace qm::bridge
