// The route decisions over the whole state, in the order in which later
// steps read what earlier ones wrote.
#include "desktop/internal/bridge/route_decisions.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/raw_json_codec.h"
#include "desktop/internal/qm/account_folds.h"

namespace qm::bridge {

namespace {

using Object = nlohmann::ordered_json;

// A record another part of the app encoded, opened for a few keys to be
// rewritten; its own keys keep their order. nullopt when it is absent or
// not an object, in which case it goes out unchanged.
std::optional<Object> openRecord(const RawJSON& raw) {
  if (raw.IsEmpty()) return std::nullopt;
  Object v = base::ParseOrderedJSON(raw.Text).value_or(nullptr);
  if (!v.is_object()) return std::nullopt;
  return v;
}

// v written back, or original when the writer gives up (it replaces broken
// UTF-8 rather than throw, so only its own limits remain).
RawJSON closeRecord(const Object& v, const RawJSON& original) {
  try {
    return RawJSON{v.dump(-1, ' ', false, Object::error_handler_t::replace)};
  } catch (const nlohmann::json::exception&) {
    return original;
  }
}

std::string textAt(const Object& v, std::string_view key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool trueAt(const Object& v, std::string_view key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

template <class T>
RawJSON encoded(const T& record) {
  return RawJSON{base::EncodeJSON(record)};
}

}  // namespace

State withRouteDecisions(State s) {
  auto busy = [&s](const char* key) {
    if (!s.Busy) return false;
    auto it = s.Busy->find(key);
    return it != s.Busy->end() && it->second;
  };

  // 1. The ssh card's sentence.
  s.SSHConfig.Detail =
      SSHConfigSentence(s.SSHConfig.Known, s.SSHConfig.Installed, s.SSHConfig.State);

  // 2. Launch at login.
  const LaunchAtLogin launch = FoldLaunchAtLogin(s.AutoStart);
  s.LaunchAtLogin = encoded(launch);

  // 3, 4, 5. The daemon card, the setup check and the diagnostics button.
  s.DaemonCard =
      encoded(s.Daemon.Unread ? FoldUnreadDaemonCard(s.Daemon.Alive, s.Daemon.Pid, s.Daemon.Version)
                              : FoldDaemonCard(s.Daemon.Alive, s.Daemon.Pid, s.Daemon.Version));
  s.SetupCheck = encoded(FoldSetupCheck(s.Loaded, s.Daemon.Alive, busy("daemon"),
                                        s.LocalProvider.Verdict, s.LoggedIn));
  s.DiagButton = busy("diagnostics") ? "Collecting\u2026" : "Generate bundle";

  // 6. A control plane that asks for a new sign-in speaks instead of the
  // general banner.
  s.ErrorBanner = qm::FoldErrorBanner(s.Error, s.ErrorTitle, !s.Reauth.empty());

  // 7-9. The client update notice: the account's marks, the install note
  // and the check line.
  std::optional<Object> update = openRecord(s.ClientUpdate);
  const bool updateAvailable = update && trueAt(*update, "available");
  const qm::AccountAttention marks =
      qm::FoldAccountAttention(static_cast<int>(s.SessionEnding.size()), updateAvailable,
                               static_cast<int>(s.URLOpens.Queue.size()));
  s.Account.AccountCount = marks.AccountCount;
  s.Account.AccountLabel = marks.AccountLabel;
  s.Account.AboutCount = marks.AboutCount;
  s.Account.AboutLabel = marks.AboutLabel;
  s.Account.URLCount = marks.URLCount;
  s.Account.URLLabel = marks.URLLabel;
  s.Account.Attention = marks.Attention;
  if (update && textAt(*update, "action") == "install") {
    (*update)["note"] =
        busy("upgrade") ? "Downloading and checking the installer, then waiting for it to close."
                        : "Quarrymint downloads the installer and runs it. Your computer asks "
                          "for administrator permission, and if you cancel, nothing changes.";
    s.ClientUpdate = closeRecord(*update, s.ClientUpdate);
  }
  if (updateAvailable) s.UpdateCheck.clear();

  // 10. The Docker socket card says what it waits for while its switch
  // runs, else its hint.
  if (std::optional<Object> socket = openRecord(s.DefaultSocket)) {
    (*socket)["description"] =
        busy("defaultSocket") ? textAt(*socket, "waiting") : textAt(*socket, "hint");
    s.DefaultSocket = closeRecord(*socket, s.DefaultSocket);
  }

  // 11. The URL-open page. 12. The Ports page.
  s.URLOpens = urlrequests::withURLOpenDecisions(std::move(s.URLOpens), s.Busy);
  s.Bindings = withBindingDecisions(std::move(s.Bindings), s.Busy);

  // 13. Onboarding words, and what the setup items read of each step.
  std::vector<SetupStep> steps;
  bool signInStepRunning = false;
  steps.reserve(s.Onboarding.size());
  for (OnboardingStep& step : s.Onboarding) {
    auto [label, cls] = OnboardingStepState(step.Status);
    step.StateLabel = std::move(label);
    step.Class = std::move(cls);
    steps.push_back(SetupStep{step.Key, step.Class, step.Detail});
    if (step.Key == "login" && step.Status == "running") signInStepRunning = true;
  }

  // 14. Setup items.
  s.SetupItems = encoded(FoldSetupItems(steps, s.Daemon.Alive, s.LocalRuntime.has_value(),
                                        busy("localRuntime"), s.SSHConfig.Installed, launch.On,
                                        s.OtherDockerRuntime));

  // 15. Runtime default.
  s.RuntimeDefault = !s.LocalRuntime || !s.OtherDockerRuntime.empty() ? "off" : "on";

  // 16. The sign-in sheet.
  Login& login = s.Login;
  login.DismissLabel = qm::SignInDismiss(login.Done);
  login.CanReopen = !login.VerifyURL.empty() && !login.Done;
  login.CodeInSteps = signInStepRunning && login.Active;
  if (login.Done && !login.OK) login.Failure = qm::SignInFailure(login.Error);
  return s;
}

void App::applyRouteDecisions(State& copy) { copy = withRouteDecisions(std::move(copy)); }

}  // namespace qm::bridge
