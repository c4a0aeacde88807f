/*
 * Decides which workstations outside the fleet list need a read, reads them and merges the answers
 * back in. Update gathers the wanted references, prunes the cache and hands out a batch; Read
 * turns one reference into rows and a completeness flag; Store files that answer for Join and
 * LegacyRuntime to serve. Store accepts only what the last Update wanted, so Update has to come
 * first. LegacyLocalFleet bypasses the cache and calls Read itself.
 */
#include "desktop/internal/bridge/fleetwatch/references.h"

#include <algorithm>
#include <utility>

#include "desktop/internal/qm/addworkstation/addworkstation.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/workstation_reads.h"
#include "internal/termtree/subjects.h"

namespace qm::fleetwatch {
namespace {

// A label term must not be able to add a term of its own to the selector.
bool plainLabelText(std::string_view s) {
  return s.find_first_of(",=! \t\n") == std::string_view::npos;
}

// The match labels as "key=value" terms in key order, or nothing when a
// label could not be written as one term.
std::optional<std::string> selectorOf(const std::map<std::string, std::string>& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    // One unusable label voids the whole selector, because leaving it out would match more
    // workstations than the binding does. An empty value is fine and gives "key=".
    if (k.empty() || !plainLabelText(k) || !plainLabelText(v)) return std::nullopt;
    if (!out.empty()) out += ',';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string orderText(const Reference& r) { return r.Namespace + "/" + r.Name + "/" + r.Selector; }

bool isSelfOrigin(std::string_view origin) {
  return origin.empty() || origin == termtree::kSelfOrigin;
}

}  // namespace

Reference runtimeReference() { return {"local", "local-runtime", ""}; }

bool validReferenceName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<Reference> References::Update(std::span<const Workstation> fleet,
                                          std::span<const SessionReference> sessions,
                                          std::span<const TerminalReference> terminals,
                                          std::span<const BindingReference> bindings,
                                          bool legacyRuntime, Time now) {
  // Made on the first name to look up: the pass runs every second, and
  // mostly nothing names a workstation outside the fleet.
  std::set<std::pair<std::string_view, std::string_view>> owned;
  // The views in owned point into the strings of fleet, so the set must not outlive this call.
  bool ownedMade = false;

  wanted_.clear();
  auto want = [&](std::string_view ns, std::string_view name) {
    if (!validReferenceName(ns) || !validReferenceName(name)) return;
    if (!ownedMade) {
      for (const Workstation& w : fleet) owned.emplace(w.Namespace, w.Name);
      ownedMade = true;
    }
    if (owned.contains({ns, name})) return;
    wanted_.insert(Reference{std::string(ns), std::string(name), ""});
  };

  // Added without the owned check, because LegacyRuntime looks in the cache alone and would find
  // nothing if a fleet row suppressed the read.
  if (legacyRuntime) wanted_.insert(runtimeReference());
  for (const SessionReference& s : sessions) want(s.Namespace, s.Workstation);
  for (const TerminalReference& t : terminals) {
    if (!t.Shared) want(t.Namespace, t.Workstation);
  }
  for (const BindingReference& b : bindings) {
    want(b.Namespace, b.MatchName);
    for (std::string_view text : b.ForwardWorkstations) {
      // The first slash splits the text, so "a/b/c" gives the name "b/c", which the name check in
      // want refuses.
      const std::size_t slash = text.find('/');
      if (slash == std::string_view::npos) continue;
      want(text.substr(0, slash), text.substr(slash + 1));
    }
    // A selector cannot be checked against owned, since its matches are unknown until it is read;
    // Join drops the ones fleet already has.
    if (b.MatchName.empty() && !b.MatchLabels.empty() && validReferenceName(b.Namespace)) {
      if (std::optional<std::string> selector = selectorOf(b.MatchLabels)) {
        wanted_.insert(Reference{b.Namespace, "", std::move(*selector)});
      }
    }
  }

  // This keeps the cache no larger than the wanted set. A reference that comes back later starts
  // with no rows and is due at once.
  std::erase_if(cached_, [this](const auto& entry) { return !wanted_.contains(entry.first); });

  struct dueRef {
    Time next;
    std::string order;
    // Points into wanted_, which must stay unchanged until the chosen references are copied out.
    const Reference* ref;
  };
  std::vector<dueRef> due;
  for (const Reference& r : wanted_) {
    auto c = cached_.find(r);
    // A reference never stored gets the zero time, so it is due and sorts ahead of those that
    // merely expired.
    const Time next = c == cached_.end() ? Time{} : c->second.next;
    if (now < next) continue;
    due.push_back({next, orderText(r), &r});
  }
  std::sort(due.begin(), due.end(), [](const dueRef& a, const dueRef& b) {
    if (a.next != b.next) return a.next < b.next;
    return a.order < b.order;
  });
  std::vector<Reference> out;
  // Handing out a reference does not mark it: another Update before its Store returns it again.
  for (std::size_t i = 0; i < due.size() && i < referenceBatch; ++i) out.push_back(*due[i].ref);
  return out;
}

void References::Store(const Reference& k, std::vector<Workstation> rows, bool complete, Time now) {
  if (!wanted_.contains(k)) return;
  ReferenceResult& entry = cached_[k];
  // An incomplete answer still moves next forward, so a failing reference is retried after
  // referenceTTL and not on every pass.
  if (complete) entry.rows = std::move(rows);
  entry.next = now + referenceTTL;
}

std::vector<Workstation> References::Join(std::vector<Workstation> fleet) const {
  if (cached_.empty()) return fleet;
  std::set<std::pair<std::string, std::string>> seen;
  for (const Workstation& w : fleet) seen.emplace(w.Namespace, w.Name);
  for (const auto& [k, entry] : cached_) {
    for (const Workstation& w : entry.rows) {
      // The insert succeeds only for a name not seen yet, so a fleet row wins over a cached one,
      // and a workstation cached under both its name and a selector is added once.
      if (seen.emplace(w.Namespace, w.Name).second) fleet.push_back(w);
    }
  }
  return fleet;
}

std::optional<Workstation> References::LegacyRuntime() const {
  auto entry = cached_.find(runtimeReference());
  if (entry == cached_.end()) return std::nullopt;
  for (const Workstation& w : entry->second.rows) {
    if (isSelfOrigin(w.Origin)) return w;
  }
  return std::nullopt;
}

void References::Clear() {
  wanted_.clear();
  cached_.clear();
}

ReadDeps ReadDeps::WithDefaults() && {
  if (!Named) {
    Named = [](const base::Context& ctx, const std::string& ns, const std::string& name) {
      return addworkstation::WorkstationSource(ctx, ns, name);
    };
  }
  if (!MatchingAPI) {
    MatchingAPI = [](const base::Context& ctx, const std::string& ns, const std::string& selector) {
      return ReadThroughAPI([&](const std::string& socket) {
        return apiread::WorkstationsMatching(ctx, socket, ns, selector);
      });
    };
  }
  if (!RunTool) {
    RunTool = [](const base::Context& ctx, std::chrono::nanoseconds timeout,
                 std::vector<std::string> args) { return RunContext(ctx, timeout, args); };
  }
  if (!LocalExists) {
    LocalExists = [](const base::Context& ctx) { return LocalWorkstationExists(ctx); };
  }
  return std::move(*this);
}

std::pair<std::vector<Workstation>, bool> Read(const Reference& k, const base::Context& ctx,
                                               std::string_view ownNode,
                                               const termtree::Subjects& subjects, ReadDeps deps) {
  deps = std::move(deps).WithDefaults();
  if (!k.Name.empty()) {
    auto [json, r] = deps.Named(ctx, k.Namespace, k.Name);
    // ReadFleet is given a list, so the single object is wrapped as one; empty text becomes "[]".
    r.Output = "[" + json + "]";
    auto [rows, read] = ReadFleet(std::move(r), ownNode, subjects);
    // NotFound is a definite answer, so Store may clear the old rows; other failures leave them in
    // place.
    const bool complete = read.OK() || read.StatusReason == "NotFound";
    return {std::move(rows), complete};
  }
  std::optional<qm::Result> r = deps.MatchingAPI(ctx, k.Namespace, k.Selector);
  // Only a missing Result leads to the tool. An error the daemon itself answered with is kept as
  // the answer.
  if (!r) {
    r = deps.RunTool(ctx, selectorToolTimeout,
                     {"workstation", "get", "-n", k.Namespace, "-l", k.Selector, "-o", "json"});
  }
  auto [rows, read] = ReadFleet(std::move(*r), ownNode, subjects);
  // A success that left a control plane unread is partial, and storing it as complete would drop
  // that plane's rows.
  const bool complete = read.OK() && read.UnreadOrigins().empty();
  return {std::move(rows), complete};
}

std::optional<devicestatus::LocalFleet> LegacyLocalFleet(
    const base::Context& ctx, std::span<const devicestatus::Placement> placements, ReadDeps deps) {
  deps = std::move(deps).WithDefaults();
  // deps is passed as a copy because LocalExists is still needed below.
  auto [rows, complete] = Read(runtimeReference(), ctx, "", termtree::Subjects{}, deps);
  if (!rows.empty())
    return devicestatus::LocalFleet{.HasWorkstations = true, .UnstampedRuntime = true};
  if (!placements.empty()) {
    return devicestatus::LocalFleet{.HasWorkstations = true, .UnstampedRuntime = false};
  }
  // Asked last, since the checks above settle the answer without this further read. A failure
  // gives nothing instead of a wrong "no workstations".
  base::Expected<bool> exists = deps.LocalExists(ctx);
  if (!exists) return std::nullopt;
  return devicestatus::LocalFleet{.HasWorkstations = *exists, .UnstampedRuntime = false};
}

}  // namespace qm::fleetwatch
