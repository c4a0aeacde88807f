// The account status reads, the groups read and sign-out.
#include "desktop/internal/qm/auth_reads.h"

#include <cctype>
#include <utility>

#include "base/gotext/rfc3339.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "pkg/api/time.h"

namespace qm {
namespace {

// A URL scheme: a letter, then letters, digits, "+", "-" and ".".
bool isScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// The host part of an authority, user information dropped; nothing when it
// is not a host a URL parser would accept.
std::optional<std::string_view> hostOfAuthority(std::string_view authority) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  for (char c : authority) {
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`') {
      return std::nullopt;
    }
  }
  return authority;
}

// The fields both kinds of origin record share.
template <typename Record>
std::optional<Origin> originOfRecord(const Record& o) {
  if (o.Name.empty() || o.URL.empty()) return std::nullopt;
  Origin out{
      .Name = o.Name,
      .URL = o.URL,
      .Host = hostOf(o.URL),
      .User = o.User,
      .Subject = o.Subject,
      .Namespace = o.DefaultNamespace,
      .BackendVersion = o.BackendVersion,
      .NeedsReauth = o.NeedsReauth,
      .Reachable = o.Reachable,
      .LoggedIn = o.LoggedIn,
  };
  if (!o.SessionExpiresAt.empty()) {
    if (base::Expected<base::NanoTime> t = base::ParseRFC3339(o.SessionExpiresAt)) {
      out.SessionExpiresAt = *t;
    }
  }
  return out;
}

bool startsLikeOption(std::string_view s) { return !s.empty() && s[0] == '-'; }

}  // namespace

const base::FieldSet<OriginGroups>& OriginGroups::JSONFields() {
  using T = OriginGroups;
  static const base::FieldSet<T> fields{
      {"byOrg", &T::ByOrg},
      {"unreadable", &T::Unreadable},
  };
  return fields;
}

std::string hostOf(std::string_view u) {
  const std::string whole(u);
  for (char c : u) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return whole;
  }
  std::string_view rest = u;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  bool has_scheme = false;
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    if (colon == 0) return whole;  // a missing scheme does not parse
    if (isScheme(rest.substr(0, colon))) {
      has_scheme = true;
      rest.remove_prefix(colon + 1);
    }
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("//") || (!has_scheme && rest.starts_with("///"))) return whole;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::optional<std::string_view> host = hostOfAuthority(authority);
  if (!host || host->empty()) return whole;
  return std::string(*host);
}

std::optional<Origin> originOf(const devicestatus::Origin& o) { return originOfRecord(o); }

std::vector<Origin> originsOf(std::span<const devicestatus::Origin> origins) {
  std::vector<Origin> out;
  for (const devicestatus::Origin& o : origins) {
    if (std::optional<Origin> got = originOf(o)) out.push_back(std::move(*got));
  }
  return out;
}

std::vector<Origin> cliOriginsOf(std::span<const cliOrigin> origins) {
  std::vector<Origin> out;
  for (const cliOrigin& o : origins) {
    std::optional<Origin> got = originOfRecord(o);
    if (!got) continue;
    got->Groups = o.Groups;
    got->GroupsUnreadable = o.GroupsUnreadable;
    out.push_back(std::move(*got));
  }
  return out;
}

AuthStatus ParseAuthStatus(const Result& r) {
  if (!r.OK()) return {};
  base::Expected<cliAuthStatus> doc = decodeCLIAuthStatus(r.Output);
  if (!doc) return {};
  return AuthStatus{
      .LocalFleet = doc->LocalFleet,
      .CLIVersion = doc->CLIVersion,
      .DataDir = doc->DataDir,
      .Daemon = doc->Daemon,
      .NodeUID = doc->NodeUID,
      .Origins = cliOriginsOf(doc->Origins),
      .Read = true,
      .OriginsUnavailable = doc->OriginsUnavailable,
      .Managed = doc->Managed,
  };
}

AuthStatus authStatusOfDevice(const devicestatus::Status& doc) {
  return AuthStatus{
      .LocalStoreDenied = doc.LocalStoreDenied,
      .RemoteWorkstationNamespaces = doc.RemoteWorkstationNamespaces,
      .LocalFleet = doc.LocalFleet,
      .DataDir = doc.DataDir,
      // It answered, so it runs.
      .Daemon = {.Running = true, .Pid = doc.Daemon.PID, .Version = doc.Daemon.Version},
      .NodeUID = doc.NodeUID,
      .Origins = originsOf(doc.Origins),
      .Placements = doc.Placements,
      .Read = true,
      .Managed = doc.Managed,
  };
}

std::pair<AuthStatus, Result> Status(const base::Context& ctx, const Launcher& launcher) {
  base::Expected<apiread::DeviceStatusRead> got =
      apiread::DeviceStatus(ctx, apiSocket(), statusAPITimeout);
  if (!got) {
    Result r = RunContext(ctx, statusCLITimeout, {"auth", "status", "-o", "json"}, launcher);
    return {ParseAuthStatus(r), std::move(r)};
  }
  Result r = resultOf(got->Doc);
  // A daemon that answered with a failure is the answer: the tool would
  // only ask the same daemon again.
  if (!r.OK()) return {AuthStatus{}, std::move(r)};
  return {authStatusOfDevice(got->Status), std::move(r)};
}

std::map<std::string, OriginGroups> GroupsOf(std::span<const Origin> origins) {
  std::map<std::string, OriginGroups> out;
  for (const Origin& o : origins) {
    if (!o.LoggedIn) continue;
    if (!o.Reachable || o.GroupsUnreadable) {
      out[o.Name] = OriginGroups{.ByOrg = {}, .Unreadable = true};
      continue;
    }
    out[o.Name] = OriginGroups{.ByOrg = o.Groups.value_or(decltype(OriginGroups::ByOrg){}),
                               .Unreadable = false};
  }
  return out;
}

std::optional<std::map<std::string, OriginGroups>> ReadOriginGroups(const base::Context& ctx,
                                                                    const Launcher& launcher) {
  // Only the tool's answer carries the groups.
  AuthStatus status = ParseAuthStatus(
      RunContext(ctx, statusCLITimeout, {"auth", "status", "-o", "json"}, launcher));
  if (!status.Read) return std::nullopt;
  return GroupsOf(status.Origins);
}

Result Logout(const base::Context& ctx, std::string_view origin, const Launcher& launcher) {
  if (startsLikeOption(origin)) {
    Result refused;
    refused.ExitCode = -1;
    refused.Err = ErrOptionLikeArgument;
    return refused;
  }
  return RunContext(ctx, statusCLITimeout, {"auth", "logout", std::string(origin)}, launcher);
}

}  // namespace qm
