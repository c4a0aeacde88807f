// Signing out, and abandoning a sign-in in progress.
//
//   spawnAction("logout", [this] { logout("prod"); });
//   cancelLogin();  // safe with no sign-in running
//
// A sign-out forgets what the terms check knew of the sign-in until a status
// read made after it settles it again.
#include <string>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/auth_reads.h"

namespace qm::bridge {

void App::logout(const std::string& origin) {
  const qm::Result result = qm::Logout(ctx_, origin);
  if (result.OK()) {
    std::lock_guard lock(mu_);
    terms_.authKnown = false;
    terms_.signedIn = false;
    // Only a status read begun after this one may settle it again.
    termsSignInGen_ = statusReadGen_;
  }
  finishAction(result, "Couldn't sign out of " + origin);
  readStatus(false);
  refreshFleetPlan(
      fleetPlan{.workstations = true, .sessions = true, .terminals = true, .tree = true});
}

void App::cancelLogin() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = std::exchange(loginCxl_, nullptr);
    state_.Login = Login{};
    ++loginGen_;
  }
  if (cancel) cancel();
  push();
}

}  // namespace qm::bridge
