// The page's GitHub and MCP section, rendered from the flow's state on every
// push.
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/githubflow/flow.h"
#include "desktop/internal/bridge/githubflow/view_text.h"

namespace qm::githubflow {
namespace {

using json = nlohmann::ordered_json;
using Key = std::pair<std::string, std::string>;

// Renders the whole section as one JSON string from the flow's snapshot, current attempt and
// notice. Flow::View first sorts providers into MCP and GitHub sets, then uses those sets to place
// cards, install entries, connect targets and authorization rows, so the sets must be filled
// before the later loops run. It holds the flow's lock throughout, so all parts describe the same
// moment. Being signed in or out decides which parts are offered, and the text helpers word expiry
// times and token reach.
json linkView() { return json{{"label", "Install the app on another account"}, {"url", kInstallPage}}; }

// authorizationRef and mcpUrl are left out when empty, not written as empty strings, so a reader
// has to test whether the key exists.
json targetView(const std::string& authRef, const std::string& mcpURL, const gc::Provider& p,
                bool busy) {
  json t = json::object();
  if (!authRef.empty()) t["authorizationRef"] = authRef;
  if (!mcpURL.empty()) t["mcpUrl"] = mcpURL;
  t["kind"] = p.Kind;
  t["name"] = p.Name;
  t["ref"] = p.Ref();
  t["origin"] = p.Origin;
  t["busy"] = busy;
  return t;
}

// running says that some attempt is under way, not one for this provider, so all install entries
// turn busy together.
json providerView(const gc::Provider& p, bool running) {
  json installations = json::array();
  for (const gc::Installation& i : p.Installations) {
    installations.push_back({{"id", i.ID},
                             {"account", i.Account},
                             {"label", fmt::format("{} (installation {})", i.Account, i.ID)}});
  }
  std::string summary = p.Installations.empty()     ? "The app is not installed yet."
                        : p.Installations.size() == 1 ? "1 installation linked."
                                                      : fmt::format("{} installations linked.",
                                                                    p.Installations.size());
  return json{{"kind", p.Kind},
              {"namespace", p.Namespace},
              {"name", p.Name},
              {"ref", p.Ref()},
              {"where", p.Kind == gc::kNamespaceProvider ? "Namespace " + p.Namespace
                                                         : std::string("Organization provider")},
              {"installations", installations},
              {"summary", summary},
              {"busy", running}};
}

// A row starts as pending and changes only if it is connected. One that needs consent keeps the
// "warn" class, and needsConsent stays false on a row that is not connected.
json authView(const gc::Authorization& a, const std::string& deleting) {
  json v{{"name", a.Name}, {"origin", a.Origin}, {"provider", a.Provider}};
  std::string account = "Waiting for approval", marker = "Pending", cls = "warn";
  bool consent = false;
  if (a.Connected) {
    account = a.Account;
    if (a.NeedsConsent) {
      consent = true;
      marker = "Needs consent";
    } else {
      marker = "Connected";
      cls = "running";
    }
  }
  std::string scopes;
  for (const std::string& s : a.Scopes) scopes += (scopes.empty() ? "" : ", ") + s;
  if (scopes.empty()) scopes = "No scopes listed";
  v["account"] = account;
  v["scopes"] = scopes;
  v["expires"] = when("Access expires ", a.ExpiresAt);
  v["refreshUntil"] = when("Refresh expires ", a.RefreshExpiresAt);
  v["needsConsent"] = consent;
  v["marker"] = marker;
  v["class"] = cls;
  // Names alone are compared, so rows with the same name at two origins are both busy during one
  // delete. The empty check keeps a row without a name from looking busy when no delete runs.
  v["busy"] = !deleting.empty() && deleting == a.Name;
  // A local connection loses only this device's copy and the GitHub grant stays, so the text says
  // where to revoke it. For the others the text says the token is revoked at GitHub.
  std::string sentence =
      a.Local ? "Quarrymint removes this device's copy of the connection for " + a.Provider +
                    ". You do not need to revoke GitHub to remove it. Revoking the GitHub grant "
                    "disconnects every Quarrymint connection for this app. To revoke it, visit " +
                    std::string(kSettingsPage) + "."
              : "Quarrymint stops using your GitHub account for " + a.Provider +
                    " and revokes the token at GitHub. You can connect it again later.";
  v["deleteConfirm"] = {
      {"title", "Delete this connection?"}, {"sentence", sentence}, {"confirmLabel", "Delete connection"}};
  return v;
}

// Starts from the GitHub row and overrides what differs, so the overrides must come after
// authView.
json mcpAuthView(const gc::Authorization& a, const std::string& deleting) {
  json v = authView(a, deleting);
  // This also replaces "Waiting for approval", so a pending MCP row without an account reads "Not
  // reported".
  if (a.Account.empty()) v["account"] = "Not reported";
  // Unlike authView, this flags consent even when the row is not connected.
  if (a.NeedsConsent) {
    v["needsConsent"] = true;
    v["marker"] = "Needs consent";
    v["class"] = "warn";
  }
  v["deleteConfirm"]["sentence"] =
      "Quarrymint removes your connection for " + a.Provider + ". You can connect it again later.";
  return v;
}

}  // namespace

// Empty input gives no text at all, without the prefix, while a time that does not parse is shown
// as it came.
std::string when(std::string_view prefix, std::string_view raw) {
  if (raw.empty()) return "";
  auto t = base::ParseRFC3339(raw);
  if (!t) return std::string(prefix) + std::string(raw);
  // Cut to whole minutes, never rounded up: 00:59:59 shows as 00:59.
  auto secs = std::chrono::floor<std::chrono::minutes>(*t);
  // Flooring to midnight keeps the time of day from going negative, even for dates before 1970.
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}{} {}, {:04} {:02}:{:02} UTC", prefix,
                     kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()),
                     hms.hours().count(), hms.minutes().count());
}

// No list and an empty list mean different things: without a list the reach is unknown and
// described in general terms, while an empty list is a known answer of no accounts.
std::string reachSentence(std::string_view lead,
                          const std::optional<std::vector<std::string>>& logins) {
  const std::string closing = " To add an account, install the app.";
  if (!logins) {
    return std::string(lead) + " reaches only repositories on accounts where the " +
           std::string(kAppName) + " GitHub App is installed." + closing;
  }
  if (!logins->empty()) {
    std::string joined;
    for (const std::string& l : *logins) joined += (joined.empty() ? "" : ", ") + l;
    return std::string(lead) + " reaches repositories the " + std::string(kAppName) +
           " app can reach on " + joined + "." + closing;
  }
  // The lead moves into the middle of the sentence here, so "This token" becomes "this token".
  // Only a first letter from A to Z is changed.
  std::string lower(lead);
  if (!lower.empty() && lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = char(lower[0] - 'A' + 'a');
  return "The " + std::string(kAppName) + " app is not installed on any account you can reach, so " +
         lower + " reaches no repositories yet." + closing;
}

std::string Flow::View(bool loggedIn, bool known, bool daemonAlive,
                       const termtree::Subjects& subjects) const {
  std::lock_guard lock(mu_);
  // The signed-out note waits until the sign-in state is known. Until then the lists already
  // follow the signed-out rules, but no note or link appears.
  const bool noteTime = !loggedIn && known;
  const bool running = cur_ && !cur_->done;
  json v;
  v["loaded"] = loaded_;
  std::string notice = notice_;
  // A notice left by an action hides the read failures, which are joined with "; " when there is
  // none.
  if (notice.empty() && !snap_.Failed.empty()) {
    notice = "Some of this list could not be read: ";
    for (std::size_t i = 0; i < snap_.Failed.size(); ++i) {
      notice += (i ? "; " : "") + snap_.Failed[i];
    }
  }
  v["notice"] = notice;

  std::string installSentence, note;
  json noteLink = nullptr;
  if (noteTime) {
    installSentence = "Installing the app needs a Quarrymint sign-in.";
    // The stored reach is used only while some authorization is listed. Otherwise the text speaks
    // in general of a token connected here.
    std::string reach = !snap_.Authorizations.empty() && reach_
                            ? reachSentence("Your connected token", reach_)
                            : reachSentence("A token connected here", std::nullopt);
    note = "You are not signed in to Quarrymint. Your GitHub token stays on this device, and an "
           "installation token is not available here. " +
           reach;
    noteLink = linkView();
  }

  // Keys pair origin with reference because the same reference can exist at several origins.
  // mcpRefs drops the origin, to recognise a provider that is MCP somewhere else.
  std::set<Key> mcpKeys, readableKeys, githubKeys, targetKeys;
  std::set<std::string> mcpRefs;
  for (const gc::Provider& p : snap_.MCPProviders) {
    mcpKeys.insert({p.Origin, p.Ref()});
    mcpRefs.insert(p.Ref());
  }
  for (const gc::Provider& p : snap_.Providers) {
    // A provider in the general list can be marked MCP as well. readableKeys holds those that were
    // read and are not MCP, which matters below when the MCP list failed.
    if (p.MCP) {
      mcpKeys.insert({p.Origin, p.Ref()});
      mcpRefs.insert(p.Ref());
    } else {
      readableKeys.insert({p.Origin, p.Ref()});
    }
  }

  json cards = json::array();
  std::set<std::size_t> usedByCard;
  if (loggedIn) {
    for (const gc::Provider& p : snap_.MCPProviders) {
      json card{{"target", targetView("", p.MCPURL, p, running)}, {"row", nullptr},
                {"title", p.Name}, {"canConnect", true}};
      for (std::size_t i = 0; i < snap_.Authorizations.size(); ++i) {
        const gc::Authorization& a = snap_.Authorizations[i];
        if (a.Provider != p.Ref() || a.Origin != p.Origin) continue;
        card["row"] = mcpAuthView(a, deleting_);
        if (!a.Account.empty()) card["title"] = a.Account;
        // The first matching authorization becomes the card's row. Further matches are not marked
        // as used, so they appear among the MCP rows below.
        usedByCard.insert(i);
        break;
      }
      cards.push_back(std::move(card));
    }
  }

  json installProviders = json::array();
  json targets = json::array();
  bool builtInSeen = false;
  for (const gc::Provider& p : snap_.Providers) {
    Key key{p.Origin, p.Ref()};
    if (mcpKeys.count(key)) continue;
    // Signed in, a "self" provider is no connect target, nor does it count as having seen the
    // built-in one, so the default target is still added below.
    const bool deviceOnly = loggedIn && p.Origin == "self";
    if (p.Ref() == gc::kBuiltInRef && !deviceOnly) builtInSeen = true;
    if (loggedIn && p.CanInstall()) installProviders.push_back(providerView(p, running));
    // The insert comes last in the condition so that a key is claimed only when its target is
    // really added. A repeated key gives no second target.
    if (p.CanConnect() && !deviceOnly && (loggedIn || p.Kind == gc::kGlobalProvider) &&
        targetKeys.insert(key).second) {
      targets.push_back(targetView(p.AuthorizationRef, "", p, running));
    }
    // Recorded even when no target was offered, so that its authorizations stay among the GitHub
    // rows.
    githubKeys.insert(key);
  }
  for (const gc::BoxNeed& n : snap_.Needs) {
    Key key{n.Origin, n.Ref()};
    if (mcpKeys.count(key)) continue;
    // When the MCP list could not be read, a need might belong to an MCP provider, so it is kept
    // only if its provider was read and found not to be one.
    if (snap_.MCPFailed && !readableKeys.count(key)) continue;
    if (n.Ref() == gc::kBuiltInRef) continue;
    if (loggedIn && n.Origin == "self") continue;
    if (!subjects.Owns(n.Origin, n.Owner)) continue;
    if (!loggedIn && n.Kind != gc::kGlobalProvider) continue;
    githubKeys.insert(key);
    if (targetKeys.insert(key).second) {
      gc::Provider p{.Kind = n.Kind, .Name = n.Name, .Origin = n.Origin};
      targets.push_back(targetView("", "", p, running));
    }
  }
  // The built-in target goes first and has an empty origin. It is left out if that provider was
  // already seen or if an MCP provider has the same reference.
  if (!builtInSeen && !mcpRefs.count(std::string(gc::kBuiltInRef))) {
    gc::Provider p{.Kind = std::string(gc::kGlobalProvider), .Name = "github"};
    targets.insert(targets.begin(), targetView("", "", p, running));
  }

  json rows = json::array(), mcpRows = json::array(), others = json::array();
  for (std::size_t i = 0; i < snap_.Authorizations.size(); ++i) {
    const gc::Authorization& a = snap_.Authorizations[i];
    Key key{a.Origin, a.Provider};
    // An exact MCP match belongs to the MCP part and is not shown when signed out. A reference
    // that is MCP only at another origin goes to others, unless a GitHub provider or need claimed
    // the key. Everything else is a GitHub row.
    if (mcpKeys.count(key)) {
      if (loggedIn && !usedByCard.count(i)) mcpRows.push_back(mcpAuthView(a, deleting_));
    } else if (loggedIn && mcpRefs.count(a.Provider) && !githubKeys.count(key)) {
      others.push_back(mcpAuthView(a, deleting_));
    } else {
      rows.push_back(authView(a, deleting_));
    }
  }

  v["install"] = {{"offered", loggedIn}, {"sentence", installSentence}, {"providers", installProviders}};
  v["connect"] = {{"targets", targets}};
  v["mcp"] = {{"offered", loggedIn}, {"cards", cards}, {"rows", mcpRows}, {"others", others}};
  json flow = nullptr;
  if (cur_) {
    flow = flowView(*cur_, noteTime, gen_);
    // Without a daemon this failure gets the command to run instead of the event's own text, and
    // no retry until the daemon has been started.
    if (noteTime && !daemonAlive && cur_->kind == "connect" &&
        cur_->ev.Phase == gc::phase::Failed) {
      flow["sentence"] = "No `qm daemon` is running on this device. Start it with `qm daemon start`.";
      flow["tryAgain"] = false;
    }
  }
  v["flow"] = flow;
  v["rows"] = rows;
  v["note"] = note;
  v["noteLink"] = noteLink;
  return v.dump();
}

}  // namespace qm::githubflow
