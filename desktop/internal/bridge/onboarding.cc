// The first-run checklist: the steps the page chose, run one after another
// in one task, each step's state shown in the page state as it moves.
//
//   std::vector<OnboardingStep> steps = onboardingSteps(true, false, true, false, std::nullopt);
//   const std::uint64_t gen = beginOnboarding(steps);
//   spawnAction("runOnboarding", [=, this] { runOnboarding(gen, steps); });
//
// A newer onboarding replaces the list at once; the older run notices it
// before its next step and ends without touching the state again.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/tool_commands.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/run.h"

namespace qm::bridge {

namespace {

OnboardingStep pendingStep(std::string key, std::string label) {
  return OnboardingStep{.Key = std::move(key), .Label = std::move(label), .Status = "pending"};
}

std::optional<std::string> stepOutcome(const qm::Result& r) {
  if (r.OK()) return std::nullopt;
  return r.Reason();
}

}  // namespace

std::vector<OnboardingStep> App::onboardingSteps(bool login, bool local, bool sshConfig,
                                                 bool autoStart, std::optional<bool> usageSummary) {
  std::vector<OnboardingStep> steps;
  if (login) steps.push_back(pendingStep("login", "Sign in to Quarrymint Console"));
  if (autoStart) steps.push_back(pendingStep("autostart", "Launch Quarrymint at login"));
  if (sshConfig) steps.push_back(pendingStep("sshconfig", "Set up ssh for workstations"));
  if (usageSummary) {
    OnboardingStep step = pendingStep("usageSummary", "Set daily usage summary preference");
    step.usageSummaryOn = *usageSummary;
    steps.push_back(std::move(step));
  }
  if (local) steps.push_back(pendingStep("local", "Create a local container runtime"));
  return steps;
}

std::uint64_t App::beginOnboarding(std::vector<OnboardingStep> steps) {
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = ++onboardingGen_;
    state_.Onboarding = std::move(steps);
    state_.OnboardingEnded = false;
  }
  push();
  return gen;
}

bool App::updateStep(std::uint64_t gen, const std::string& key, const std::string& status,
                     const std::string& detail) {
  {
    std::lock_guard lock(mu_);
    if (gen != onboardingGen_) return false;
    for (OnboardingStep& step : state_.Onboarding) {
      if (step.Key != key) continue;
      step.Status = status;
      step.Detail = detail;
    }
  }
  push();
  return true;
}

bool App::endOnboarding(std::uint64_t gen) {
  {
    std::lock_guard lock(mu_);
    if (gen != onboardingGen_) return false;
    state_.OnboardingEnded = true;
  }
  push();
  return true;
}

std::optional<std::string> App::runOnboardingStep(const OnboardingStep& step) {
  if (step.Key == "login") {
    startLogin("");
    awaitLogin();
    std::lock_guard lock(mu_);
    // A cancelled or still running sign-in fails the step with no reason.
    if (loginOutcome_.ok) return std::nullopt;
    return loginOutcome_.msg;
  }
  if (step.Key == "autostart") {
    if (host_.SetLoginItem && host_.SetLoginItem(true)) return std::nullopt;
    return "the login item could not be set";
  }
  if (step.Key == "sshconfig") return stepOutcome(qm::InstallSSHConfig(ctx_));
  if (step.Key == "usageSummary") {
    return stepOutcome(qm::RunContext(ctx_, toolcmd::kTelemetry,
                                      {"telemetry", step.usageSummaryOn ? "on" : "off"}));
  }
  if (step.Key == "local") {
    if (!beginRuntimeVerb()) {
      return "The local runtime or Docker's settings are already being changed. Try again when "
             "that finishes.";
    }
    const qm::Result made = qm::CreateLocalRuntime(ctx_, std::nullopt);
    endRuntimeVerb();
    return stepOutcome(made);
  }
  return std::nullopt;
}

void App::runOnboarding(std::uint64_t gen, const std::vector<OnboardingStep>& steps) {
  for (const OnboardingStep& step : steps) {
    if (!updateStep(gen, step.Key, "running", "")) return;
    const std::optional<std::string> failure = runOnboardingStep(step);
    // A failed step is shown and the run goes on.
    updateStep(gen, step.Key, failure ? "failed" : "done", failure.value_or(""));
  }
  if (!endOnboarding(gen)) return;
  refreshStatus();
  refreshFleet();
  refreshLocalRuntime();
}

}  // namespace qm::bridge
