// The badge rule: the status item asks for attention while the user is
// awaited somewhere in the app.
#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

bool State::waiting() const {
  if (Login.Active && !Login.Done) return true;
  for (const OnboardingStep& step : Onboarding) {
    if (step.Status == "running" || step.Status == "pending") return true;
  }
  for (const qm::AgentSession& row : Sessions) {
    // Only a permission question blocks the agent until a person answers.
    if (row.Blocked()) return true;
  }
  return !URLOpens.Queue.empty();
}

}  // namespace qm::bridge
