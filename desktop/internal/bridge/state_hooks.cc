// Values of the written state that the App's collaborators provide. Each
// stays empty until its collaborator is built into the App. The terminal
// tree's keys are filled by terminalTreeLocked (terminal_tree_view.cc).
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// The GitHub connection view for the written copy.
void App::githubViewLocked(State& copy) {
  if (!github_) return;
  copy.GitHub.Text = github_->View(copy.LoggedIn, firstRun_.signInKnown, copy.Daemon.Alive, subjects_);
}

}  // namespace qm::bridge
