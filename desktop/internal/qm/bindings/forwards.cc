/*
 * Decides which local ports the bindings occupy and whether a workstation port arrives here under
 * its own number. CallbackForwarded turns a workstation object into a Workstation, after its own
 * refusals, and hands it to ForwardsPort. ForwardsPort first asks heldElsewhere about the daemon's
 * reports, then walks the enabled bindings with targets, claimsLocal and forwardsAsIs. NextFree
 * searches upward past what UsedPorts collects and leaves the real probe to its callback. Nothing
 * is kept between calls.
 */
#include "desktop/internal/qm/bindings/forwards.h"

#include <algorithm>

#include "base/json/read.h"
#include "base/net/listener.h"
#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

constexpr std::int64_t kMaxPort = 65535;

// A local port the daemon reports in use for workstation `workstation`'s
// port `remote`.
bool heldAgainst(std::string_view workstation, std::int64_t remote, std::int64_t local,
                 std::string_view key, std::int64_t p) {
  // An entry without a positive local port holds nothing here, so it can't conflict.
  if (local <= 0) return false;
  const bool same_ws = workstation == key;
  // For key team/dev and p 3000, both team/x 22 to 3000 and team/dev 22 to 3000 conflict; team/dev
  // 3000 to 3000 does not.
  if (local == p && (!same_ws || remote != p)) return true;
  // team/dev 3000 to 3001 counts as well, although local 3000 is untouched: the port already
  // arrives under another number.
  return same_ws && remote == p && local != p;
}

}  // namespace

bool PortFree(std::int64_t port) {
  // The range check must precede the cast: 65536 would wrap to 0, and listening on port 0 lets the
  // system choose any port, which would look free.
  if (port < 1 || port > kMaxPort) return false;
  // The listener closes as it goes out of scope.
  return base::ListenTCP("127.0.0.1", static_cast<std::uint16_t>(port)).has_value();
}

std::set<std::int64_t> UsedPorts(const std::vector<Binding>& list) {
  const std::vector<std::int64_t> used = UsedPortList(list);
  return {used.begin(), used.end()};
}

std::vector<std::int64_t> UsedPortList(const std::vector<Binding>& list) {
  std::vector<std::int64_t> used;
  for (const Binding& b : list) {
    for (const ReservedPort& r : b.Status.ReservedPorts) used.push_back(r.LocalPort);
    for (const Forward& f : b.Status.Forwards) {
      if (f.Kind == "tcp") used.push_back(f.LocalPort);
    }
    for (const Dropped& d : b.Status.Dropped) {
      // Both ports of a dropped entry count whatever its kind, while forwards above count only for
      // tcp.
      used.push_back(d.WantedLocalPort);
      used.push_back(d.AttemptedLocalPort);
    }
    for (const StaticPort& p : b.Ports) used.push_back(p.Local);
    for (const auto& [port, rule] : b.AutoRules) {
      if (rule.HasLocalPort) used.push_back(rule.LocalPort);
    }
  }
  // std::unique removes only adjacent repeats, so the sort has to come first.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

std::int64_t NextFree(std::int64_t want, const std::vector<Binding>& list,
                      const std::function<bool(std::int64_t)>& free) {
  // No port lies above the maximum, and leaving here keeps the + 1 below from overflowing on a
  // huge want.
  if (want >= kMaxPort) return 0;
  const std::set<std::int64_t> used = UsedPorts(list);
  for (std::int64_t port = std::max<std::int64_t>(want, 0) + 1; port <= kMaxPort; ++port) {
    // Known ports are skipped before calling free, which may open a listener. A negative want
    // starts the search at 1.
    if (used.contains(port)) continue;
    if (free(port)) return port;
  }
  return 0;
}

bool targets(const Binding& b, const Workstation& w) {
  if (b.Namespace != w.Namespace) return false;
  // With host access the name alone decides; node binding and labels are not consulted.
  if (b.HostAccess) return b.MatchName == w.Name;
  if (!b.MatchName.empty()) {
    return !w.NodeBound && b.Status.Reason != "NodeBoundByName" && b.MatchName == w.Name;
  }
  // all_of is true for an empty range, so without this check an empty label set would select every
  // workstation of the namespace.
  if (!b.MatchLabels || b.MatchLabels->empty()) return false;
  return std::all_of(b.MatchLabels->begin(), b.MatchLabels->end(), [&](const auto& label) {
    auto it = w.Labels.find(label.first);
    return (it == w.Labels.end() ? std::string() : it->second) == label.second;
  });
}

bool claimsLocal(const Binding& b, std::int64_t p, bool own) {
  for (const StaticPort& s : b.Ports) {
    if (s.Enabled && s.Local == p && !(own && s.Remote == p)) return true;
  }
  // A rule counts only with an explicit local port; a port that is merely covered by ForwardAll
  // claims nothing here.
  for (const auto& [port, rule] : b.AutoRules) {
    if (rule.Enabled && rule.HasLocalPort && rule.LocalPort == p && !(own && port == p)) {
      return true;
    }
  }
  return false;
}

bool heldElsewhere(const std::vector<Binding>& list, std::string_view key, std::int64_t p) {
  for (const Binding& b : list) {
    for (const Forward& f : b.Status.Forwards) {
      if (f.Kind == "tcp" && heldAgainst(f.Workstation, f.RemotePort, f.LocalPort, key, p)) {
        return true;
      }
    }
    for (const ReservedPort& r : b.Status.ReservedPorts) {
      if (heldAgainst(r.Workstation, r.RemotePort, r.LocalPort, key, p)) return true;
    }
    for (const Dropped& d : b.Status.Dropped) {
      if (d.Kind == "tcp" && d.Workstation == key && d.RemotePort == p && d.WantedLocalPort == p) {
        return true;
      }
    }
  }
  return false;
}

bool forwardsAsIs(const Binding& b, std::int64_t p) {
  if (b.hasStaticTCPEndpoint(p, p)) return true;
  // A rule for the port overrides ForwardAll, so a disabled rule for 3000 switches off that port
  // alone.
  auto rule = b.AutoRules.find(p);
  const bool automatic = rule != b.AutoRules.end() ? rule->second.Enabled : b.ForwardAll;
  return automatic && b.autoLocalPort(p) == p;
}

bool ForwardsPort(const std::vector<Binding>& list, const Workstation& w, std::int64_t port) {
  // The daemon's reports are checked across the whole list, disabled bindings included, before the
  // Enabled filter below applies.
  if (w.Shared || port <= 0 || heldElsewhere(list, w.Key(), port)) return false;
  bool forwarded = false;
  for (const Binding& b : list) {
    if (!b.Enabled) continue;
    const bool own = targets(b, w);
    // A conflict in a later binding must overturn an earlier match, so the loop returns here but
    // only notes success in forwarded.
    if (claimsLocal(b, port, own)) return false;
    if (own && b.Status.Reason == "NotConnected") return false;
    if (own && b.Status.Read && forwardsAsIs(b, port)) forwarded = true;
  }
  return forwarded;
}

std::string_view Watches(const std::optional<std::vector<devicestatus::WorkstationScope>>& scopes,
                         std::string_view origin, std::string_view ns) {
  if (ns.empty()) return kWatchUnknown;
  if (ns == "local" || origin == "self") return kWatchYes;
  // The order matters: local and self are answered without a scope list, and only then does a
  // missing list mean unknown. A list that was read but is empty gives no.
  if (!scopes) return kWatchUnknown;
  const bool found = std::any_of(scopes->begin(), scopes->end(), [&](const auto& s) {
    return s.Namespace == ns && (origin.empty() || s.Origin == origin);
  });
  return found ? kWatchYes : kWatchNo;
}

bool CallbackForwarded(const std::vector<Binding>& list,
                       const std::optional<std::vector<devicestatus::WorkstationScope>>& scopes,
                       const termtree::Subjects& subjects, std::string_view ownNode,
                       std::string_view origin, std::string_view ns, std::string_view name,
                       const api::Object& ws, std::int64_t port) {
  const std::string node = base::GetString(ws.Spec, "node");
  const std::string delivery = base::GetString(ws.Status, "delivery", "configDelivery");
  if (Watches(scopes, origin, ns) != kWatchYes) return false;
  if (!node.empty() && node != ownNode) return false;
  // A workstation that pulls its configuration from this device itself is
  // served by its own manifest, not by a binding here.
  if (delivery == "pull" && (origin.empty() || origin == "self")) return false;

  const auto& annotations = ws.Metadata.Annotations;
  auto subject = annotations.find(api::DomainKey("subject"));
  const bool own = subjects.OwnsRow(
      origin, ns, subject == annotations.end() ? std::string_view() : subject->second);
  Workstation w;
  w.Namespace = std::string(ns);
  w.Name = std::string(name);
  w.Shared = !own;
  w.Labels = ws.Metadata.Labels;
  // A workstation on this very node passes the node check above but is still node bound, so a
  // binding by name without host access won't serve it.
  w.NodeBound = !node.empty();
  return ForwardsPort(list, w, port);
}

}  // namespace qm::bindings
