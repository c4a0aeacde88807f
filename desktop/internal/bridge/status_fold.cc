// The page-state records made from one status read.
#include "desktop/internal/bridge/status_fold.h"

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge {

SSHConfig sshConfigOf(const base::Expected<SSHIncludeReport>& report) {
  if (!report) return SSHConfig{};
  SSHConfig c;
  c.Known = !report->State.empty();
  c.Installed = report->State == "installed";
  c.State = report->State;
  c.ConfigPath = report->ConfigPath;
  c.IncludePath = report->IncludePath;
  c.Misordered = report->Misordered;
  c.StalePath = report->StalePath;
  // Each shadowed entry already reads "alias ← pattern" from its reader.
  c.Shadowed = report->Shadowed;
  return c;
}

UsageSummary usageSummaryOf(const base::Expected<UsageSummarySettings>& settings, bool signedIn) {
  return UsageSummary{
      .Known = settings.has_value(),
      .Enabled = settings.has_value() && settings->On,
      .SignedIn = signedIn,
  };
}

RawJSON originRow(const qm::Origin& o, base::NanoTime now) {
  const nlohmann::json row = {
      {"subject", o.Subject},
      {"name", o.Name},
      {"url", o.URL},
      {"host", o.Host},
      {"user", o.User},
      {"namespace", o.Namespace},
      {"backendVersion", o.BackendVersion},
      {"needsReauth", o.NeedsReauth},
      {"reachable", o.Reachable},
      {"loggedIn", o.LoggedIn},
      {"statusClass", o.StatusClass()},
      {"statusText", o.StatusText()},
      {"canSignOut", o.LoggedIn},
      {"sessionEndsSoon", o.SessionEndsSoon(now)},
      {"sessionEndText", o.SessionEndText(now)},
  };
  return RawJSON{base::ToJSON(row)};
}

Account accountRow(std::span<const qm::Origin> origins) {
  for (const qm::Origin& o : origins) {
    if (!o.LoggedIn) continue;
    return Account{
        .Name = o.User.empty() ? "Signed in" : o.User,
        .Detail = o.Host,
        .SignOut = o.Name,
    };
  }
  Account a{.Name = "Not signed in", .SignIn = true};
  if (!origins.empty()) {
    a.Detail = origins.front().Host;
    a.SignInURL = origins.front().URL;
  }
  return a;
}

}  // namespace qm::bridge
