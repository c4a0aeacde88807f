// The page-state records made from one status read.
#include "desktop/internal/bridge/status_fold.h"

#include <nlohmann/json.hpp>

#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/qm/default_socket.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge {

SSHConfig sshConfigOf(const base::Expected<sshinclude::Report>& report) {
  if (!report) return SSHConfig{};
  SSHConfig c;
  // A report that was read but has an empty State still counts as not known, though its other
  // fields are copied all the same.
  c.Known = !report->State.empty();
  c.Installed = report->OK();
  c.State = report->State;
  c.ConfigPath = report->ConfigPath;
  c.IncludePath = report->IncludePath;
  c.Misordered = report->Misordered;
  c.StalePath = report->StalePath;
  for (const sshinclude::Shadow& s : report->Shadowed) {
    // Alias first, then the pattern that shadows it: alias dev under pattern * reads "dev ← *".
    c.Shadowed.push_back(s.Alias + " \u2190 " + s.Pattern);
  }
  return c;
}

UsageSummary usageSummaryOf(const base::Expected<telemetry::Settings>& settings, bool signedIn) {
  // A failed read gives Enabled false just as a setting turned off does, so Known has to be
  // checked to tell them apart.
  return UsageSummary{
      .Known = settings.has_value(),
      .Enabled = settings.has_value() && settings->On,
      .SignedIn = signedIn,
  };
}

RawJSON defaultSocketOf(std::string_view goos,
                        const std::function<base::Expected<defaultsocket::Report>()>& reader) {
  if (!qm::OffersDefaultSocket(goos)) return RawJSON{};
  // Calling an empty std::function would throw, so a missing reader becomes a failed report and is
  // folded like a reader's own error.
  const base::Expected<defaultsocket::Report> report =
      reader ? reader()
             : base::Expected<defaultsocket::Report>(base::Fail(std::string(kNoHostReader)));
  return RawJSON{base::EncodeJSON(qm::FoldDefaultSocket(report))};
}

RawJSON originRow(const qm::Origin& o, base::NanoTime now) {
  // Both session fields use the caller's now, which applyOriginsLocked also uses to fill
  // SessionEnding, so row and list agree.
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
  // Order decides: later signed-in entries are ignored, and one signed-in entry anywhere outranks
  // signed-out ones before it.
  for (const qm::Origin& o : origins) {
    if (!o.LoggedIn) continue;
    return Account{
        .Name = o.User.empty() ? "Signed in" : o.User,
        .Detail = o.Host,
        .SignOut = o.Name,
    };
  }
  Account a{.Name = "Not signed in", .SignIn = true};
  // With no origins, front() would be undefined; the card then keeps SignIn but gets no host or
  // URL.
  if (!origins.empty()) {
    a.Detail = origins.front().Host;
    a.SignInURL = origins.front().URL;
  }
  return a;
}

}  // namespace qm::bridge
