// The local runtime's status read, its loop and the Docker context
// dismissal.
//
// A dismissal hides the finding for one context name until a read that
// began after it finds the runtime running without any context problem;
// the dismissal generation keeps an older read from clearing a newer
// dismissal.
#include <mutex>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/prefs.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kDismissRow = "docker-context:dismiss";

}  // namespace

void App::wakeRuntimeStatusLocked() {
  ++runtimeWakes_;
  runtimeWake_.TrySend(true);
}

void App::runtimeStatusLoop() {
  for (;;) {
    refreshLocalRuntime();
    if (!runtimeWake_.Receive(stop_)) return;
  }
}

void App::refreshLocalRuntime() {
  if (managedSignInHeld()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = dockerContextDismissalGen_;
  }
  const qm::Result r = qm::LocalRuntimeStatus(ctx_);
  localRuntimeFold f = foldLocalRuntime(r);
  const bool ok = r.OK();
  const bool clean = ok && f.cls == "running" && f.context.sentence.empty();
  {
    std::lock_guard lock(mu_);
    runtimeReadFailed_ = !ok;
    if (ok || !state_.LocalRuntime) {
      state_.RuntimeSummary = f.summary;
      state_.RuntimeClass = f.cls;
    }
    if (ok) {
      state_.OtherDockerRuntime = std::move(f.other);
      state_.DockerRepair = std::move(f.repair);
      dockerContextRead_ = std::move(f.context);
      applyDockerContextOfferLocked();
      runtimeReach_ = std::move(f.reach);
      foldRuntimeSharesLocked();
    }
  }
  if (clean) clearDockerContextDismissal(gen);
  push();
}

void App::applyDockerContextOfferLocked() {
  if (!dockerContextRead_.name.empty() && dockerContextRead_.name == dismissedDockerContext_) {
    state_.DockerContext.clear();
    state_.DockerContextName.clear();
    return;
  }
  state_.DockerContext = dockerContextRead_.sentence;
  state_.DockerContextName = dockerContextRead_.name;
}

base::Expected<> App::dismissDockerContext(const std::string& name) {
  std::lock_guard prefs(dockerContextPrefsMu_);
  {
    std::lock_guard lock(mu_);
    if (name.empty() || name != state_.DockerContextName) return {};
  }
  if (base::Expected<> saved = qm::SaveDismissedDockerContext(name); !saved) {
    {
      std::lock_guard lock(mu_);
      writeActionErrorLocked("Couldn't save the Docker context dismissal", std::string(kDismissRow),
                             "error");
    }
    push();
    return saved;
  }
  {
    std::lock_guard lock(mu_);
    ++dockerContextDismissalGen_;
    dismissedDockerContext_ = name;
    applyDockerContextOfferLocked();
    clearActionErrorLocked(kDismissRow);
  }
  push();
  return {};
}

void App::clearDockerContextDismissal(std::uint64_t gen) {
  std::lock_guard prefs(dockerContextPrefsMu_);
  {
    std::lock_guard lock(mu_);
    if (dismissedDockerContext_.empty() || dockerContextDismissalGen_ != gen) return;
  }
  if (base::Expected<> saved = qm::SaveDismissedDockerContext(""); !saved) {
    // The dismissal stays; the next clean read tries again.
    return;
  }
  std::lock_guard lock(mu_);
  dismissedDockerContext_.clear();
  applyDockerContextOfferLocked();
}

}  // namespace qm::bridge
