// The one read behind the GitHub section: six lists, each from the daemon
// when it can be reached and from the tool when it cannot.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/apiread/provider_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/run.h"
#include "pkg/api/domain.h"

namespace qm::githubconnect {
namespace {

using namespace std::chrono_literals;

// Handed to the socket read and to the tool run alike, so a step that tries the daemon and then
// falls back has it twice.
constexpr auto readTimeout = 15s;

using socketRead =
    base::Expected<apiread::Doc> (*)(const base::Context&, const std::string&,
                                     std::chrono::nanoseconds, const apiread::Dialer&);

// One step: the daemon first, the tool only when the daemon was not reached.
// The list's items, or nothing after adding the reason to failed.
std::optional<nlohmann::json> readList(const base::Context& ctx, socketRead read,
                                       std::vector<std::string> args, const Launcher& launcher,
                                       std::vector<std::string>& failed) {
  // Empty means the daemon was not reached. A daemon that answers with an error still fills r, so
  // its refusal is reported as a failure and not asked again through the tool.
  std::optional<Result> r = ReadThroughAPI([&](const std::string& socket) {
    return read(ctx, socket, readTimeout, apiread::DefaultDialer());
  });
  if (!r) r = RunContext(ctx, readTimeout, std::move(args), launcher);
  if (r->OK()) {
    auto doc = base::ParseJSON(r->Output);
    if (doc && doc->is_array()) return std::move(*doc);
    // JSON null counts as an empty list, not as a failure.
    if (doc && doc->is_null()) return nlohmann::json::array();
  }
  // Also reached after a successful run whose output is not a list: the output "not json" ends up
  // in failed as that very text.
  failed.push_back(r->Reason());
  return std::nullopt;
}

std::string meta(const nlohmann::json& o, std::string_view key) {
  return base::GetString(o, "metadata", key);
}

Provider providerOf(std::string_view kind, const nlohmann::json& o) {
  Provider p{.Kind = std::string(kind),
             .Namespace = meta(o, "namespace"),
             .Name = meta(o, "name"),
             .Origin = meta(o, "origin")};
  // Only an object marks the provider as MCP; a missing, null or otherwise typed mcpServer leaves
  // MCP false and MCPURL empty.
  if (const nlohmann::json* mcp = base::FindValue(o, "spec", "mcpServer");
      mcp && mcp->is_object()) {
    p.MCP = true;
    p.MCPURL = base::GetString(*mcp, "url");
  }
  // Both kind and name must match; a githubApp taken from another provider leaves AuthorizationRef
  // empty.
  if (base::GetString(o, "spec", "githubApp", "from", "kind") == kGlobalProvider &&
      base::GetString(o, "spec", "githubApp", "from", "name") == "github") {
    p.AuthorizationRef = std::string(kBuiltInRef);
  }
  if (kind == kOrgProvider) p.Org = base::GetString(o, "spec", "org");
  // Each entry gives one installation, even an incomplete one: an id of 12.7 becomes 12, and a
  // missing id becomes 0.
  for (const nlohmann::json& i : base::GetArray(o, "status", "installations")) {
    p.Installations.push_back(
        {.ID = base::GetInt64(i, "id"), .Account = bounded(base::GetString(i, "account"))});
  }
  return p;
}

// Takes two shapes of status.scopes: an array with one scope per string, or one text split at
// commas and white space. Other types give no scopes.
std::vector<std::string> scopesOf(const nlohmann::json& o) {
  std::vector<std::string> scopes;
  const nlohmann::json* v = base::FindValue(o, "status", "scopes");
  if (v && v->is_array()) {
    for (const auto& s : *v) {
      if (!s.is_string()) continue;
      std::string b = bounded(s.get<std::string>());
      if (!b.empty()) scopes.push_back(std::move(b));
    }
  } else if (v && v->is_string()) {
    std::string text = v->get<std::string>();
    std::replace(text.begin(), text.end(), ',', ' ');
    std::string word;
    // The added blank ends the last word. "repo, read:org" has two blanks in a row once the comma
    // is replaced; the check for an empty word skips the gap, leaving "repo" and "read:org".
    for (char c : text + " ") {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        if (!word.empty()) scopes.push_back(std::exchange(word, {}));
      } else {
        word.push_back(c);
      }
    }
  }
  return scopes;
}

Authorization authorizationOf(const nlohmann::json& o) {
  Authorization a{.Namespace = meta(o, "namespace"), .Origin = meta(o, "origin")};
  a.Name = meta(o, "name");
  a.Local = a.Origin == "self";
  if (const nlohmann::json* p = base::FindValue(o, "spec", "provider"); p && p->is_object()) {
    a.Provider = base::GetString(*p, "kind") + "/" + base::GetString(*p, "name");
  }
  a.Account = bounded(base::GetString(o, "status", "account"));
  a.Connected = !a.Account.empty();
  a.ExpiresAt = base::GetString(o, "status", "expiresAt");
  a.RefreshExpiresAt = base::GetString(o, "status", "refreshExpiresAt");
  a.NeedsConsent = base::GetBool(o, "status", "needsConsent");
  a.Scopes = scopesOf(o);
  // Without an account, scopes or an access expiry still count as a connection, so this needs both
  // fields filled first. An object with only expiresAt is connected, whatever the date; one with
  // an empty account and needsConsent is not.
  if (!a.Scopes.empty() || !a.ExpiresAt.empty()) a.Connected = true;
  return a;
}

// Turns the injection outcomes of the workstations into needs, in the order in which they are
// first met; Read does not sort them.
void addNeeds(const nlohmann::json& workstations, std::vector<BoxNeed>& needs) {
  const std::string ownerKey = std::string(api::APIGroupDomain()) + "/subject";
  for (const nlohmann::json& w : workstations) {
    if (!w.is_object()) continue;
    for (const nlohmann::json& out : base::GetArray(w, "status", "injection", "outcomes")) {
      auto reason = base::FindString(out, "reason");
      auto provider = base::FindString(out, "provider");
      if (!reason || !provider) continue;
      // Splits at the first slash, so a second slash stays in the name and ValidName turns the
      // outcome away.
      std::size_t slash = provider->find('/');
      if (slash == std::string::npos) continue;
      std::string kind = provider->substr(0, slash);
      std::string name = provider->substr(slash + 1);
      if (!ReasonOffersConnect(*reason) || !ValidName(name) ||
          (kind != kOrgProvider && kind != kGlobalProvider)) {
        continue;
      }
      BoxNeed need{.Kind = kind,
                   .Name = name,
                   .Origin = meta(w, "origin"),
                   .Owner = base::GetString(w, "metadata", "annotations", ownerKey)};
      // Equality covers kind, name, origin and owner but not the workstation's name: two
      // workstations of one owner and origin with the same need give one entry, two owners give
      // two.
      if (std::find(needs.begin(), needs.end(), need) == needs.end()) needs.push_back(need);
    }
  }
}

}  // namespace

// The steps run one after the other, and a failed one only adds its reason to Failed, so the
// snapshot still carries what the other reads gave.
Snapshot Read(const base::Context& ctx, const Launcher& launcher) {
  Snapshot s;
  // 1. The MCP providers this computer may connect, first of each reference.
  if (auto list = readList(ctx, apiread::MCPProviders,
                           {"userauthorization", "mcp-providers", "-o", "json"}, launcher,
                           s.Failed)) {
    std::set<std::string> seen;
    for (const nlohmann::json& e : *list) {
      Provider p{.Kind = base::GetString(e, "kind"),
                 .Name = base::GetString(e, "name"),
                 .Origin = base::GetString(e, "origin"),
                 .MCP = true,
                 .MCPURL = base::GetString(e, "url")};
      if ((p.Kind != kOrgProvider && p.Kind != kGlobalProvider) || !ValidName(p.Name)) continue;
      // The checks come before the insert, so a refused entry does not use up a reference. Origin
      // is not part of the reference: "linear" from "hub" hides a later "linear" from "lab".
      if (!seen.insert(p.Ref()).second) continue;
      s.MCPProviders.push_back(std::move(p));
    }
  } else {
    // Tells a failed read apart from an empty list.
    s.MCPFailed = true;
  }
  // 2-4. The providers of the three kinds.
  struct Step {
    std::string_view kind;
    socketRead read;
    std::vector<std::string> args;
  };
  const Step steps[] = {
      {kOrgProvider, apiread::OrgCredentialProviders, {"orgcredentialprovider", "get", "-o", "json"}},
      {kNamespaceProvider,
       apiread::CredentialProviders,
       {"credentialprovider", "get", "-A", "-o", "json"}},
      {kGlobalProvider,
       apiread::GlobalCredentialProviders,
       {"globalcredentialprovider", "get", "-o", "json"}},
  };
  for (const Step& step : steps) {
    auto list = readList(ctx, step.read, step.args, launcher, s.Failed);
    if (!list) continue;
    for (const nlohmann::json& o : *list) {
      if (o.is_object()) s.Providers.push_back(providerOf(step.kind, o));
    }
  }
  // Has to run after the provider lists are in, since it borrows their addresses. Origin must
  // match too, or an entry could get the address of a provider with the same reference on another
  // control plane.
  for (Provider& m : s.MCPProviders) {
    if (!m.MCPURL.empty()) continue;
    for (const Provider& p : s.Providers) {
      if (p.MCP && p.Ref() == m.Ref() && p.Origin == m.Origin) {
        m.MCPURL = p.MCPURL;
        break;
      }
    }
  }
  // 5. The user's authorizations.
  if (auto list = readList(ctx, apiread::UserAuthorizations,
                           {"userauthorization", "get", "-o", "json"}, launcher, s.Failed)) {
    for (const nlohmann::json& o : *list) {
      if (o.is_object()) s.Authorizations.push_back(authorizationOf(o));
    }
  }
  // 6. The needs workstations report.
  if (auto list = readList(ctx, apiread::Workstations, {"workstation", "get", "-A", "-o", "json"},
                           launcher, s.Failed)) {
    addNeeds(*list, s.Needs);
  }
  // Stable, so providers with equal keys, such as one name from two origins, stay in read order.
  // An empty namespace still leaves its slash in the key, as in
  // "GlobalCredentialProvider//github".
  std::stable_sort(s.Providers.begin(), s.Providers.end(), [](const auto& a, const auto& b) {
    return a.Kind + "/" + a.Namespace + "/" + a.Name < b.Kind + "/" + b.Namespace + "/" + b.Name;
  });
  std::stable_sort(s.MCPProviders.begin(), s.MCPProviders.end(),
                   [](const auto& a, const auto& b) { return a.Ref() < b.Ref(); });
  std::stable_sort(s.Authorizations.begin(), s.Authorizations.end(),
                   [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return s;
}

}  // namespace qm::githubconnect
