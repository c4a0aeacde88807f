// The route decisions: every sentence, label and class of the page's cards
// that follows from other keys of the state, derived in one step on the copy
// that is written for the page, never stored.
//
//   State copy = state_;                       // under the App lock
//   copy = withRouteDecisions(std::move(copy));
//   std::string doc = base::EncodeJSON(copy);
//
// The small cards the decisions fill (daemon card, setup check and items,
// launch at login) are folded here from plain values, so that each rule can
// be tested on its own.
//
// Thread-safety: pure functions over values.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTE_DECISIONS_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTE_DECISIONS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

// state with every derived key filled in; nothing else changes.
State withRouteDecisions(State state);


// The Ports page with the running binding writes overlaid: each row's busy
// mark, the switch and toggles a write is setting, and the lines it names.
Bindings withBindingDecisions(Bindings doc, const std::optional<std::map<std::string, bool>>& busy);

// The detail sentence of the ssh card.
std::string SSHConfigSentence(bool known, bool installed, std::string_view state);

struct LaunchAtLogin {
  bool On = false;
  bool CanChange = false;
  std::string Description{};

  bool operator==(const LaunchAtLogin&) const = default;
  static const base::FieldSet<LaunchAtLogin>& JSONFields();
};

// item: the login-item status, 1 on, -1 not available, anything else off.
LaunchAtLogin FoldLaunchAtLogin(std::int64_t item);

// A labelled line with its tint word: the daemon card, and each row of the
// setup check.
struct CheckRow {
  std::string Label{};
  std::string Class{};
  std::string Sentence{};

  bool operator==(const CheckRow&) const = default;
  static const base::FieldSet<CheckRow>& JSONFields();
};

using DaemonCard = CheckRow;

DaemonCard FoldDaemonCard(bool alive, std::int64_t pid, std::string_view version);
// The card while status reads fail: what was last known, not as current.
DaemonCard FoldUnreadDaemonCard(bool alive, std::int64_t pid, std::string_view version);

struct SetupCheck {
  CheckRow Daemon{};
  CheckRow Local{};
  CheckRow Cloud{};

  bool operator==(const SetupCheck&) const = default;
  static const base::FieldSet<SetupCheck>& JSONFields();
};

// verdict: the local provider's word, "ok", "namedOnly" or "none".
SetupCheck FoldSetupCheck(bool loaded, bool daemonAlive, bool daemonBusy, std::string_view verdict,
                          bool loggedIn);

// One onboarding step as the setup items read it.
struct SetupStep {
  std::string Key{};
  // The class word derived from the step's status.
  std::string Class{};
  std::string Detail{};
};

// An onboarding status word's label and class.
std::pair<std::string, std::string> OnboardingStepState(std::string_view status);

struct SetupItem {
  // "busy", "done", "failed" or "skipped".
  std::string State{};
  std::string Code{};
  std::string Line{};
  std::string Sub{};
  std::string FailedTitle{};
  std::string RetryLabel{};

  bool operator==(const SetupItem&) const = default;
  static const base::FieldSet<SetupItem>& JSONFields();
};

struct SetupItems {
  SetupItem Daemon{};
  SetupItem Keep{};
  std::string OtherRuntimeName{};
  SetupItem Local{};
  SetupItem SSHConfig{};
  SetupItem AutoStart{};

  bool operator==(const SetupItems&) const = default;
  static const base::FieldSet<SetupItems>& JSONFields();
};

SetupItems FoldSetupItems(const std::vector<SetupStep>& steps, bool daemonAlive,
                          bool runtimeInPlace, bool runtimeBusy, bool sshInPlace, bool loginInPlace,
                          std::string_view otherRuntime);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTE_DECISIONS_H_
