/*
 * Turns the access grants of a namespace into the people shown on its session rows.
 * ReadSessionShares fetches the grants, from the daemon or else the tool, and sessionShareListing
 * reduces them to shares keyed by session name. DecorateSessionShares does no reading: it takes
 * listings keyed by namespace and rewrites the share fields of each row. A namespace without a
 * listing and one whose listing failed are kept apart, so a row never looks unshared merely
 * because its grants are not known.
 */
#include "desktop/internal/qm/session_shares.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "base/gotext/space.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/run.h"
#include "pkg/api/object_list.h"

namespace qm {
namespace {

constexpr std::string_view kWrite = "Write";
constexpr std::string_view kRead = "Read";

// The strings of an array member of obj; values of another type count as
// absent.
std::vector<std::string> stringsOf(const nlohmann::json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const nlohmann::json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string stringOf(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// An empty origin is this device's own control plane.
std::string_view originOf(std::string_view origin) { return origin.empty() ? "self" : origin; }

}  // namespace

// Grants that are disabled, target another kind, name no session or carry neither known right are
// skipped. Several grants for one session are appended in input order, and merging them is left to
// DecorateSessionShares.
SessionShares sessionShareListing(std::span<const api::Object> grants) {
  SessionShares out;
  for (const api::Object& g : grants) {
    const nlohmann::json& spec = g.Spec;
    if (!spec.is_object()) continue;
    // Only an explicit false disables a grant; an absent or non-boolean "enabled" leaves it in
    // force.
    if (auto en = spec.find("enabled"); en != spec.end() && en->is_boolean() && !en->get<bool>())
      continue;
    // The contains check is needed because operator[] on a const JSON object must not be used with
    // a missing key.
    const nlohmann::json target = spec.contains("target") ? spec["target"] : nlohmann::json();
    if (stringOf(target, "kind") != "AgentSession") continue;
    const std::string name = stringOf(target, "matchName");
    if (name.empty()) continue;
    const std::vector<std::string> rights = stringsOf(spec, "rights");
    std::string role;
    // The stronger right is tested first: rights of "transcript-read" and "attach" together give
    // Write.
    if (contains(rights, "attach")) {
      role = kWrite;
    } else if (contains(rights, "transcript-read")) {
      role = kRead;
    } else {
      continue;
    }
    out[name].push_back(sessionShare{.origin = g.Metadata.Origin,
                                     .uid = api::GrantTargetBoundUID(g.Metadata),
                                     .role = std::move(role),
                                     .subjects = stringsOf(spec, "subjects")});
  }
  return out;
}

// The display name drops the "user:" prefix and everything from the first "@": "user:dev@host"
// shows as "dev". Subject keeps the full string.
SessionListPerson sharePerson(const std::string& subject, const std::string& role, bool you) {
  std::string_view name = subject;
  if (name.starts_with("user:")) name.remove_prefix(5);
  if (auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  return SessionListPerson{.Subject = subject, .Name = std::string(name), .Role = role, .You = you};
}

void DecorateSessionShares(std::vector<AgentSession>& rows,
                           std::span<const std::string> signedInUsers,
                           const SessionShareListings& listings) {
  const std::set<std::string, std::less<>> me = callerSubjects(signedInUsers);
  for (AgentSession& row : rows) {
    // The fields are cleared first, so decorating the same rows again does not pile up people or
    // keep an old status.
    row.SharedWithMe = false;
    row.People.clear();
    row.ShareStatus.clear();
    if (!row.Owner.empty()) row.People.push_back(sharePerson(row.Owner, "owner", row.Mine));
    auto entry = listings.find(row.Namespace);
    if (entry == listings.end()) {
      row.ShareStatus = "pending";
      continue;
    }
    if (!entry->second) {
      row.ShareStatus = "unavailable";
      continue;
    }
    // Keyed by subject, so someone reached by several grants appears once, and the people after
    // the owner come out sorted by subject.
    std::map<std::string, std::string, std::less<>> roles;
    if (auto shares = entry->second->find(row.Name); shares != entry->second->end()) {
      for (const sessionShare& s : shares->second) {
        // Both sides are normalised, so an empty origin and "self" match each other.
        if (originOf(s.origin) != originOf(row.Origin)) continue;
        // A share bound to a uid applies to that session alone, not to another one of the same
        // name; an empty uid matches by name.
        if (!s.uid.empty() && s.uid != row.UID) continue;
        for (const std::string& subject : s.subjects) {
          // The owner is already on the list, and the group of all signed-in users is not a
          // person, so a share with that group does not set SharedWithMe either.
          if (subject == "system:authenticated" || subject == row.Owner) continue;
          std::string& held = roles[subject];
          // Write sticks whatever the order of the grants: Read then Write and Write then Read
          // both end as Write.
          if (held != kWrite) held = s.role;
        }
      }
    }
    bool reachesMe = false;
    for (const auto& [subject, role] : roles) {
      const bool you = me.contains(subject);
      reachesMe = reachesMe || you;
      row.People.push_back(sharePerson(subject, role, you));
    }
    // A row without a known owner is not marked as shared, even if a grant reaches the caller.
    row.SharedWithMe = !row.Owner.empty() && !row.Mine && reachesMe;
  }
}

base::Expected<SessionShares> ReadSessionShares(const base::Context& ctx, const std::string& ns,
                                                const Launcher& launcher) {
  std::optional<Result> r = ReadThroughAPI([&](const std::string& socket) {
    return apiread::SessionGrants(ctx, socket, sessionShareReadTimeout, ns);
  });
  // No Result here means the daemon could not be asked; a refusal is a Result and is handled below
  // without running the tool.
  if (!r) {
    r = RunContext(ctx, sessionShareReadTimeout,
                   {"grant", "get", "--session-share-list", "-n", ns, "-o", "json"}, launcher);
  }
  // A successful read with unread origins fails too, because a partial listing would show shared
  // sessions as unshared.
  if (!r->OK() || !r->UnreadOrigins().empty())
    return base::Fail("could not read all session shares");
  const std::string_view text = base::TrimSpace(r->Output);
  // A null document is reported as an error and not taken for a namespace without shares.
  if (text == "null") return base::Fail("grant list did not contain an array");
  base::Expected<std::vector<api::Object>> grants = api::DecodeObjectList(text);
  if (!grants) return base::Fail(grants.error());
  return sessionShareListing(*grants);
}

}  // namespace qm
