// References: the workstations that sessions, terminal sessions and port
// bindings name but that are not in the user's own fleet list, read a few
// at a time and kept for a minute, so the rows that show them still get the
// workstation's status, place and actions.
//
//   // Under the App lock, once a second:
//   std::vector<Reference> due = refs.Update(fleet, sessions, terminals, bindings,
//                                            legacyRuntime, now);
//   // In the lookup task, unlocked, one after another:
//   for (const Reference& r : due) {
//     auto [rows, complete] = Read(r, ctx, ownNode, subjects);
//     // locked, while the reference epoch is unchanged:
//     refs.Store(r, std::move(rows), complete, clock());
//   }
//   // Wherever a view needs a workstation by name, under the lock:
//   std::vector<Workstation> all = refs.Join(std::move(fleet));
//
// Thread-safety: References has none of its own; Update, Store, Join and
// LegacyRuntime run under the App lock and never block. Read and
// LegacyLocalFleet block on the daemon or the tool and run unlocked.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_REFERENCES_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_REFERENCES_H_

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/result.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/termtree/subjects.h"

namespace qm::fleetwatch {

// How long a reference's answer is kept before it is read again.
inline constexpr std::chrono::seconds referenceTTL{60};
// How many references one Update hands out for reading.
inline constexpr std::size_t referenceBatch = 8;
inline constexpr std::chrono::seconds selectorToolTimeout{15};

// A workstation named by namespace and name, or the workstations of a
// namespace whose labels match Selector (Name empty).
struct Reference {
  std::string Namespace{};
  std::string Name{};
  // key=value terms joined by ","; empty for a named reference.
  std::string Selector{};

  friend auto operator<=>(const Reference&, const Reference&) = default;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// The old-style local runtime workstation.
Reference runtimeReference();

// A DNS label: 1 to 63 of a-z, 0-9 and "-", neither first nor last "-".
bool validReferenceName(std::string_view name);

// The workstation an agent session belongs to.
struct SessionReference {
  std::string Namespace{};
  std::string Workstation{};
};

// The workstation a terminal session runs on; a session shared with the
// user is read through its sharer, never here.
struct TerminalReference {
  std::string Namespace{};
  std::string Workstation{};
  bool Shared = false;
};

// What a port binding names: its match name or labels, and the
// "namespace/name" workstation texts of its forwards and dropped forwards.
struct BindingReference {
  std::string Namespace{};
  std::string MatchName{};
  std::map<std::string, std::string> MatchLabels{};
  std::vector<std::string> ForwardWorkstations{};
};

struct ReferenceResult {
  std::vector<Workstation> rows{};
  Time next{};
};

class References {
 public:
  // Rebuilds the wanted set from every row that names a workstation, drops
  // the cache of references no longer wanted, and returns at most
  // referenceBatch references due for a read, the longest waiting first.
  std::vector<Reference> Update(std::span<const Workstation> fleet,
                                std::span<const SessionReference> sessions,
                                std::span<const TerminalReference> terminals,
                                std::span<const BindingReference> bindings, bool legacyRuntime,
                                Time now);
  // Keeps the answer of k for referenceTTL. An incomplete answer keeps the
  // rows of the last complete one. An answer for a reference no longer
  // wanted is dropped.
  void Store(const Reference& k, std::vector<Workstation> rows, bool complete, Time now);
  // fleet followed by the cached rows whose namespace and name it lacks,
  // each once. fleet comes back untouched while nothing is cached.
  std::vector<Workstation> Join(std::vector<Workstation> fleet) const;
  // The cached "self" row of runtimeReference(), if any.
  std::optional<Workstation> LegacyRuntime() const;
  // Forgets everything, for a new reference epoch.
  void Clear();

  const std::set<Reference>& wanted() const { return wanted_; }
  const std::map<Reference, ReferenceResult>& cached() const { return cached_; }

 private:
  std::set<Reference> wanted_;
  std::map<Reference, ReferenceResult> cached_;
};

// How Read and LegacyLocalFleet reach the daemon and the tool; empty fields
// are filled with the real ones by WithDefaults.
struct ReadDeps {
  // One workstation as JSON text (empty unless the read found it) and the
  // Result of the read, daemon first.
  std::function<std::pair<std::string, qm::Result>(const base::Context& ctx, const std::string& ns,
                                                   const std::string& name)>
      Named;
  // The daemon's workstations of ns matching selector; nothing when the
  // request failed in transport.
  std::function<std::optional<qm::Result>(const base::Context& ctx, const std::string& ns,
                                          const std::string& selector)>
      MatchingAPI;
  // Runs the companion tool with args under the deadline.
  std::function<qm::Result(const base::Context& ctx, std::chrono::nanoseconds timeout,
                           std::vector<std::string> args)>
      RunTool;
  // Whether the namespace "local" holds any workstation.
  std::function<base::Expected<bool>(const base::Context& ctx)> LocalExists;

  ReadDeps WithDefaults() &&;
};

// Reads k: the rows, and whether the answer is complete (a success, or a
// named workstation that is gone).
std::pair<std::vector<Workstation>, bool> Read(const Reference& k, const base::Context& ctx,
                                               std::string_view ownNode,
                                               const termtree::Subjects& subjects,
                                               ReadDeps deps = {});

// For a daemon whose status does not report the local fleet: whether local
// workstations exist and whether the runtime is the old unstamped one;
// nothing when that cannot be told.
std::optional<devicestatus::LocalFleet> LegacyLocalFleet(
    const base::Context& ctx, std::span<const devicestatus::Placement> placements,
    ReadDeps deps = {});

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_REFERENCES_H_
