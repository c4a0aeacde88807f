// Writing the page state and publishing it: push, snapshot and the badge.
#include <new>
#include <optional>

#include "base/json/record.h"
#include "base/json/write.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/raw_json_codec.h"
#include "desktop/internal/bridge/script_safe.h"

namespace qm::bridge {

namespace {

// Rough sizes of the written document's parts, for reserving its room.
constexpr std::size_t kStateBaseBytes = 16 << 10;
constexpr std::size_t kWorkstationRowBytes = 1200;
constexpr std::size_t kSessionRowBytes = 400;

std::string termsAgreement(const TermsState& terms, bool loaded) {
  if (!terms.needsAcceptance || terms.signedIn) return "clear";
  if (terms.authKnown && loaded) return "required";
  return "checking";
}

// The terminal tree's keys are derived at every writing and never stored;
// with the terminals route off they go out empty.
void clearTerminalTree(State& s) {
  s.TerminalTree.clear();
  s.TerminalSelected.clear();
  s.TerminalSection.clear();
  s.TerminalCollapsed.clear();
  s.ProjectSummary.clear();
  s.TerminalOpen = RawJSON{};
  s.TerminalParked.clear();
  s.TerminalStrip = RawJSON{};
  s.TerminalSteps = RawJSON{"{}"};
}

}  // namespace

State App::stateCopyLocked() {
  // These change the stored document.
  state_.Delivery = ++stateDelivery_;
  if (state_.LocalRuntime) state_.RuntimeClass = state_.LocalRuntime->StatusClass;
  state_.EmptyFleet = qm::FoldEmptyFleets(state_.LocalRuntime.has_value(), state_.LoggedIn,
                                          state_.LocalProvider.LocalUnavailable);
  foldWorkstationsHostLocked();
  state_.ErrorLogRevision = errorLogRevisionLocked();

  // Derived texts are computed on a copy and never stored.
  State copy = state_;
  applyRouteDecisions(copy);
  copy.TermsAgreement = termsAgreement(terms_, copy.Loaded);
  clearTerminalTree(copy);
  if (copy.Routes.Terminals) terminalTreeLocked(copy);
  githubViewLocked(copy);
  return copy;
}

base::Expected<std::string> App::writeState(const State& copy, std::string prefix) {
  try {
    // Room for the whole document up front: growing a half-megabyte string
    // step by step would copy it over and over.
    prefix.reserve(prefix.size() + kStateBaseBytes +
                   copy.Workstations.size() * kWorkstationRowBytes +
                   copy.Sessions.size() * kSessionRowBytes);
    base::JSONCodec<State>::Write(copy, prefix);
    return prefix;
  } catch (const std::bad_alloc&) {
    // The page keeps its last state; the caller logs the failure.
    return base::Fail("out of memory");
  }
}

base::Expected<std::string> App::marshalStateLocked() { return writeState(stateCopyLocked()); }

base::Expected<std::string> App::snapshot() {
  std::lock_guard lock(mu_);
  return marshalStateLocked();
}

void App::push() {
  std::optional<State> copy;
  {
    std::lock_guard lock(mu_);
    copy = stateCopyLocked();
  }
  pushAttention();
  // The copy is this push's alone: written without the lock, so page calls
  // and readers wait only for the copy, not for the writing.
  base::Expected<std::string> script = writeState(*copy, "window.__qmPush(");
  copy.reset();
  if (script) {
    std::string safe = scriptSafe(std::move(*script));
    safe += ')';
    eval(std::move(safe));
  } else {
    base::Logf("bridge: could not write the page state: {}", script.error().Text());
  }
  flushErrorLog();
}

void App::pushAttention() {
  std::lock_guard order(attentionMu_);
  bool want = false;
  bool was = false;
  {
    std::lock_guard lock(mu_);
    want = state_.waiting();
    was = attention_;
    attention_ = want;
  }
  if (want != was && host_.Attention) host_.Attention(want);
}

}  // namespace qm::bridge
