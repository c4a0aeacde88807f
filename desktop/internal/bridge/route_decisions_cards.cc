// The small cards of the route decisions: ssh sentence, launch at login,
// daemon card, setup check, onboarding words and setup items.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/json/record.h"
#include "desktop/internal/bridge/route_decisions.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kSwitchFromRuntime = "Switch any time from Local runtime";
// Has no subject of its own: keep, local and sshconfig, which use it, set Code beside it, as in
// "docker" and "is left as it was".
constexpr std::string_view kLeftAsItWas = "is left as it was";

// What the setup items say about one thing the first-run setup does: it is
// busy now, already in place, or as the onboarding step of that key ended.
// The detail is the failed step's reason, empty in every other state.
std::pair<std::string, std::string> setupState(const std::vector<SetupStep>& steps,
                                               std::string_view key, bool inPlace, bool busy) {
  // Busy is asked before inPlace, so a runtime that exists but is being worked on shows as busy,
  // not done.
  if (busy) return {"busy", ""};
  // Being in place outranks the steps, so an old failed step no longer shows once the thing
  // exists.
  if (inPlace) return {"done", ""};
  for (const SetupStep& step : steps) {
    // The first step with the key decides; a later one with the same key is not looked at.
    if (step.Key != key) continue;
    if (step.Class == "error") return {"failed", step.Detail};
    // "running" is the class OnboardingStepState gives to the status "done". A step whose status
    // is "running" has the class "transitive" and falls through to busy below.
    if (step.Class == "running") return {"done", ""};
    // Takes "transitive" and "stopped" alike, so a step that is still pending also counts as busy.
    return {"busy", ""};
  }
  return {"skipped", ""};
}

bool containsFoldedDesktop(std::string_view name) {
  std::string lower(name);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes beyond ASCII.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("desktop") != std::string::npos;
}

}  // namespace

const base::FieldSet<LaunchAtLogin>& LaunchAtLogin::JSONFields() {
  using T = LaunchAtLogin;
  // Built once, on the first call, and shared by later ones, so the returned reference stays
  // valid. The keys are written in the order listed here.
  static const base::FieldSet<T> fields{
      {"on", &T::On},
      {"canChange", &T::CanChange},
      {"description", &T::Description},
  };
  return fields;
}

const base::FieldSet<CheckRow>& CheckRow::JSONFields() {
  using T = CheckRow;
  static const base::FieldSet<T> fields{
      {"label", &T::Label},
      {"class", &T::Class},
      {"sentence", &T::Sentence},
  };
  return fields;
}

const base::FieldSet<SetupCheck>& SetupCheck::JSONFields() {
  using T = SetupCheck;
  static const base::FieldSet<T> fields{
      {"daemon", &T::Daemon},
      {"local", &T::Local},
      {"cloud", &T::Cloud},
  };
  return fields;
}

const base::FieldSet<SetupItem>& SetupItem::JSONFields() {
  using T = SetupItem;
  constexpr auto omit = base::kOmitEmpty;
  // State and line are written even when empty; the other four keys drop out. The daemon item sets
  // only those two, so it goes out as {"state":"done","line":"The daemon is running"}.
  static const base::FieldSet<T> fields{
      {"state", &T::State},
      {"code", &T::Code, omit},
      {"line", &T::Line},
      {"sub", &T::Sub, omit},
      {"failedTitle", &T::FailedTitle, omit},
      {"retryLabel", &T::RetryLabel, omit},
  };
  return fields;
}

const base::FieldSet<SetupItems>& SetupItems::JSONFields() {
  using T = SetupItems;
  // otherRuntimeName is the one plain string among the items and is left out when there is no
  // other runtime.
  static const base::FieldSet<T> fields{
      {"daemon", &T::Daemon},
      {"keep", &T::Keep},
      {"otherRuntimeName", &T::OtherRuntimeName, base::kOmitEmpty},
      {"local", &T::Local},
      {"sshconfig", &T::SSHConfig},
      {"autostart", &T::AutoStart},
  };
  return fields;
}

// The order of the tests is the rule: an unread config outranks what installed and state say, and
// installed outranks "misplaced". Any other state word gets the last sentence.
std::string SSHConfigSentence(bool known, bool installed, std::string_view state) {
  if (!known) return "We couldn't read your ssh config, so nothing has been changed.";
  if (installed) return "Installed. ssh, scp, git and VS Code Remote-SSH reach your boxes by name.";
  if (state == "misplaced") {
    return "The include is below other directives, so another Host rule can win. Re-apply to fix "
           "it.";
  }
  return "Adds one Include line to your ssh config.";
}

// Only -1 takes away the switch. 0 and, say, 2 both give On false with CanChange true.
LaunchAtLogin FoldLaunchAtLogin(std::int64_t item) {
  if (item == -1) {
    return {.On = false,
            .CanChange = false,
            .Description = "Only available once Quarrymint is installed as an app."};
  }
  return {.On = item == 1,
          .CanChange = true,
          .Description = "Start Quarrymint automatically when you sign in."};
}

// While the daemon is down, pid and version are ignored. While it is alive, 42 and "1.2" give "pid
// 42 · 1.2", and an empty version leaves "pid 42" without the separator.
DaemonCard FoldDaemonCard(bool alive, std::int64_t pid, std::string_view version) {
  if (!alive) {
    return {"Not running", "warn",
            "Quarrymint needs the daemon running to reconcile and manage your workstations."};
  }
  std::string sentence = fmt::format("pid {}", pid);
  if (!version.empty()) sentence += fmt::format(" \u00b7 {}", version);
  return {"Running", "running", std::move(sentence)};
}

DaemonCard FoldUnreadDaemonCard(bool alive, std::int64_t pid, std::string_view version) {
  std::string sentence = "Quarrymint couldn't read the daemon's status";
  if (alive) {
    sentence += fmt::format("; it last reported pid {}", pid);
    if (!version.empty()) sentence += fmt::format(" \u00b7 {}", version);
  }
  // The full stop is added last so that it closes both forms, with or without the clause on the
  // last reported pid.
  return {"Unknown", "warn", sentence + "."};
}

// loaded holds back only the daemon and local rows; the cloud row follows loggedIn even before
// loading.
SetupCheck FoldSetupCheck(bool loaded, bool daemonAlive, bool daemonBusy, std::string_view verdict,
                          bool loggedIn) {
  SetupCheck check;
  if (!loaded) {
    check.Daemon = {"Checking", "checking", ""};
    check.Local = {"Checking", "checking", ""};
  } else {
    // Alive is tested before busy, so a running daemon with a write under way still reads
    // "Running".
    if (daemonAlive) {
      check.Daemon = {"Running", "running",
                      "Builds your workstations and keeps them as described."};
    } else if (daemonBusy) {
      check.Daemon = {"Starting", "checking", "Builds your workstations. It is starting."};
    } else {
      check.Daemon = {"Not running", "warn", "Builds your workstations. It is not running yet."};
    }
    if (verdict == "ok") {
      check.Local = {"Available", "running", "Linux VMs can run on this computer."};
    } else if (verdict == "namedOnly") {
      check.Local = {"Limited", "warn",
                     "They run here if they name their provider, as explained below."};
    } else if (verdict == "none") {
      check.Local = {
          "Unavailable", "error",
          "Local workstations can\u2019t run on this computer yet. Cloud workstations still work."};
    } else {
      // Any verdict but the three known words lands here, the empty one included.
      check.Local = {"Not checked yet", "stopped", "This is checked once the daemon is running."};
    }
  }
  check.Cloud = loggedIn ? CheckRow{"Signed in", "running", "Your team's cloud is ready to use."}
                         : CheckRow{"After sign-in", "stopped", "Available once you sign in."};
  return check;
}

// setupState reads these class words back, "error" as failed and "running" as done, so a change
// here must be matched there. An unknown status is shown as its own label.
std::pair<std::string, std::string> OnboardingStepState(std::string_view status) {
  if (status == "done") return {"done", "running"};
  if (status == "failed") return {"failed", "error"};
  if (status == "running") return {"working\u2026", "transitive"};
  return {std::string(status), "stopped"};
}

// Expects steps whose Class is already filled in. The local, ssh and login items each ask
// setupState for their key; only local has a busy flag, so the other two are busy only through
// their step.
SetupItems FoldSetupItems(const std::vector<SetupStep>& steps, bool daemonAlive,
                          bool runtimeInPlace, bool runtimeBusy, bool sshInPlace, bool loginInPlace,
                          std::string_view otherRuntime) {
  SetupItems items;
  items.Daemon = daemonAlive ? SetupItem{.State = "done", .Line = "The daemon is running"}
                             : SetupItem{.State = "failed", .Line = "The daemon is not running"};

  // Set before Keep, whose line quotes it. "Docker Desktop 4.30" is shortened to "Docker Desktop",
  // while "colima" is kept.
  items.OtherRuntimeName =
      containsFoldedDesktop(otherRuntime) ? "Docker Desktop" : std::string(otherRuntime);
  items.Keep = {.State = "done",
                .Code = "docker",
                .Line = otherRuntime.empty() ? std::string(kLeftAsItWas)
                                             : "still uses " + items.OtherRuntimeName,
                .Sub = std::string(kSwitchFromRuntime)};

  {
    auto [state, detail] = setupState(steps, "local", runtimeInPlace, runtimeBusy);
    SetupItem& local = items.Local;
    local.State = state;
    // The title and retry label are set in every state, so they are written to the JSON even when
    // nothing failed.
    local.FailedTitle = "The container runtime couldn't be created";
    local.RetryLabel = "Open Local runtime";
    if (state == "busy") {
      local.Line = "Creating the container runtime";
      local.Sub =
          "Downloading Linux and starting its VM. This takes a few minutes the first time, and "
          "keeps going if you leave.";
    } else if (state == "done") {
      local.Code = "docker";
      local.Line = "uses Quarrymint's runtime";
      local.Sub = std::string(kSwitchFromRuntime);
    } else if (state == "failed") {
      local.Line = "The container runtime could not be created";
      // A failed step may carry no reason, and an empty sub would be dropped from the JSON, so a
      // plain sentence stands in.
      local.Sub = detail.empty() ? "The runtime could not be created." : detail;
    } else {
      local.Code = "docker";
      local.Line = std::string(kLeftAsItWas);
      local.Sub = std::string(kSwitchFromRuntime);
    }
  }

  {
    auto [state, detail] = setupState(steps, "sshconfig", sshInPlace, false);
    items.SSHConfig = {.State = state,
                       .Code = "ssh",
                       .Line = "reaches workstations by name",
                       .Sub = detail,
                       .FailedTitle = "ssh couldn't be set up for workstations",
                       .RetryLabel = "Try again"};
    // Busy and done keep the line set above; only failed and skipped replace it. Sub is empty
    // unless the step failed.
    if (state == "failed") items.SSHConfig.Line = "is not set up for workstations yet";
    if (state == "skipped") items.SSHConfig.Line = std::string(kLeftAsItWas);
  }

  {
    auto [state, detail] = setupState(steps, "autostart", loginInPlace, false);
    items.AutoStart = {.State = state,
                       .Line = "Quarrymint launches at login",
                       .Sub = detail,
                       .FailedTitle = "Quarrymint couldn't set itself to launch at login",
                       .RetryLabel = "Try again"};
    if (state == "failed") items.AutoStart.Line = "Quarrymint does not launch at login yet";
    if (state == "skipped") items.AutoStart.Line = "Quarrymint starts when you open it";
  }
  return items;
}

}  // namespace qm::bridge
