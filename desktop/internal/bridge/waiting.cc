// The badge rule: the status item asks for attention while the user is
// awaited somewhere in the app.
#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

namespace {

bool sessionEnded(const std::string& phase) {
  return phase == "Done" || phase == "Failed" || phase == "Stopped";
}

}  // namespace

bool State::waiting() const {
  if (Login.Active && !Login.Done) return true;
  for (const OnboardingStep& step : Onboarding) {
    if (step.Status == "running" || step.Status == "pending") return true;
  }
  for (const AgentSessionRow& row : Sessions) {
    // Only a permission question blocks the agent until a person answers.
    if (row.PendingID != 0 && !sessionEnded(row.Phase) && row.PendingKind == "permission") {
      return true;
    }
  }
  return !URLOpens.Queue.empty();
}

}  // namespace qm::bridge
