// The records of the App's fleet: one fleet read in flight, the lists it
// covers, the live state the fleet loop keeps, and the readers the fleet
// code reaches the daemon and the tool through.
//
// A read is made without the App lock and applied under it, and only the
// halves that are still the newest land in the page state:
//
//   fleetPlan plan{.workstations = true};
//   app->refreshFleetPlan(plan);     // read, apply if newest, push
//
// The fleet loop (fleet_loop.cc) keeps one live row set per watched kind in
// fleetLiveState and starts such reads for the lists that are due.
//
// Thread-safety: plain records; the App's lock guards the App's copies.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEET_READ_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEET_READ_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/bridge/fleetwatch/references.h"
#include "desktop/internal/bridge/fleetwatch/resource.h"
#include "desktop/internal/bridge/fleetwatch/watch.h"
#include "desktop/internal/bridge/raw_json.h"
#include "desktop/internal/bridge/workstation_row.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/apiread/watch_cursor.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/session_project.h"
#include "desktop/internal/qm/terminal_session.h"
#include "internal/termtree/subjects.h"
#include "pkg/api/terminal_tree.h"

namespace qm::bridge {

// Which lists one read covers.
struct fleetPlan {
  bool workstations = false;
  bool sessions = false;
  bool terminals = false;
  bool tree = false;

  bool any() const { return workstations || sessions || terminals || tree; }
  bool operator==(const fleetPlan&) const = default;
};

// The outcome of reading one shared session: ok when the read answered,
// refused when its origin refused to show the session (the row goes).
struct sharedTerminal {
  TerminalKey key{};
  qm::TerminalSession row{};
  bool ok = false;
  bool refused = false;
};

// One read in flight: filled without the App lock, then handed whole to the
// apply step, which sees the values as they were when the lists returned.
struct fleetRead {
  // Every list read of this read runs under it.
  base::Context ctx{};
  // Per kind, the load ticket taken on the live rows; 0 when none was.
  std::array<std::uint64_t, fleetwatch::KindCount> tickets{};
  bool skipWorkstations = false;
  bool skipSessions = false;
  bool skipTree = false;

  // The workstation half.
  std::vector<qm::Workstation> ws{};
  qm::Result res{};

  // The agent-session half: its read context, the search text and session
  // generation the read used (0: no session read was made), the page and
  // its outcome.
  base::Context sessionCtx{};
  std::string search{};
  std::uint64_t sessionGen = 0;
  qm::AgentSessionPage sessions{};
  qm::Result sessionRes{};

  // The terminal half: whether it was read, its outcome, the terminals
  // route's lifetime at the start of the read, and whether the apply step
  // must leave it alone (not asked for, or already applied).
  bool terminalsRead = false;
  qm::Result terminalRes{};
  // The workstation sessions of terminalRes as rows; empty when it failed.
  std::vector<qm::TerminalSession> terminals{};
  std::optional<base::Context> terminalCtx{};
  bool terminalsDone = false;
  // The account status read just before and just after the workstation
  // listing, when the tree actions needed them.
  std::optional<qm::AuthStatus> statusBefore{};
  std::optional<qm::AuthStatus> statusAfter{};

  // The tree read: whether it was made, its section and generation, and
  // its answer or error.
  bool treeRead = false;
  std::string treeSection{};
  std::uint64_t treeGen = 0;
  std::optional<api::TerminalTree> tree{};
  std::optional<apiread::RouteError> treeErr{};

  // This computer's session listing.
  bool localRead = false;
  std::vector<qm::TerminalSession> locals{};
  qm::Result localRes{};

  // The reads of the sessions shared with the user.
  bool sharedRead = false;
  std::vector<sharedTerminal> shared{};
};

// What the fleet loop keeps between its passes. Every field is guarded by
// the App lock.
// What a fleet read takes from the App when it starts, under the App lock.
struct fleetReadScope {
  std::string ownNode{};
  termtree::Subjects subjects{};
  bool sessionsOn = false;
  bool terminalsOn = false;
};

struct fleetLiveState {
  // The live row sets, indexed by fleetwatch::Kind.
  std::array<fleetwatch::Resource, fleetwatch::KindCount> resources{};
  // The loop runs: fleet reads take load tickets only while it is set.
  bool active = false;
  // One poll task at a time.
  bool polling = false;
  // The terminal tree's readers.
  bool readingTree = false;
  bool treePending = false;
  bool treeQueued = false;
  fleetwatch::Time treeAt{};
  // Workstations that sessions, terminals and bindings name.
  fleetwatch::References references{};
  bool lookingUp = false;
  // The status read found an old-style local runtime.
  bool legacyRuntime = false;
  // Moves when the reference cache is emptied; lookups begun before store
  // nothing.
  std::uint64_t referenceEpoch = 0;
  // The fleet read context and its cancel function; made on first use.
  std::optional<base::Context> readCtx{};
  base::CancelFunc cancelReads{};
  // Frames accepted from the watches and watch tasks ended, so that a
  // waiter can tell the live rows moved.
  std::uint64_t framesAccepted = 0;
  std::uint64_t watchesEnded = 0;

  fleetwatch::Resource& of(fleetwatch::Kind k) { return resources[k.value()]; }
};

// How the fleet code reaches the daemon and the tool. New fills every field
// with the real reader; tests may replace them.
struct fleetReaders {
  std::function<std::pair<std::vector<qm::Workstation>, qm::Result>(
      const base::Context& ctx, std::string_view ownNode, const termtree::Subjects& subjects)>
      listWorkstations;
  std::function<base::Expected<std::unique_ptr<fleetwatch::Stream>>(
      const base::Context& ctx, std::string_view resource, bool mine,
      const apiread::WatchCursor& cursor)>
      openWatch;
  std::function<std::pair<std::vector<qm::Workstation>, bool>(
      const fleetwatch::Reference& ref, const base::Context& ctx, std::string_view ownNode,
      const termtree::Subjects& subjects)>
      readReference;
  std::function<std::pair<std::vector<qm::Workstation>, qm::Result>(const base::Context& ctx)>
      readPlacements;
  // The first page of the session list, and the page after cont.
  std::function<std::pair<qm::AgentSessionPage, qm::Result>(
      const base::Context& ctx, const std::string& search, bool mine,
      const std::shared_ptr<qm::promptexcerpts::Set>& excerpts)>
      listSessions;
  std::function<std::pair<qm::AgentSessionPage, qm::Result>(
      const base::Context& ctx, const std::string& search, const std::string& cont, bool mine,
      const std::shared_ptr<qm::promptexcerpts::Set>& excerpts)>
      listMoreSessions;

  // The terminal lists: the user's own sessions (daemon, else tool), this
  // computer's, one shared session, a tree section, and the account status
  // the tree actions judge a listing's completeness by.
  std::function<std::pair<std::vector<qm::TerminalSession>, qm::Result>(const base::Context& ctx)>
      listTerminals;
  std::function<std::pair<std::vector<qm::TerminalSession>, qm::Result>(const base::Context& ctx)>
      listLocalTerminals;
  std::function<qm::SharedTerminalRead(const base::Context& ctx, std::chrono::nanoseconds timeout,
                                       std::string_view origin, std::string_view ns,
                                       std::string_view name)>
      readSharedTerminal;
  std::function<apiread::RouteResult<api::TerminalTree>(const base::Context& ctx,
                                                        std::string_view section)>
      readTree;
  std::function<qm::AuthStatus(const base::Context& ctx)> readStatus;

  // The real readers: the daemon first, the tool when the daemon cannot be
  // reached.
  static fleetReaders Real();
};

// The status word of a runtime row: its tint, "/" and its label; empty
// without a row.
std::string runtimeRowStatus(const std::optional<Workstation>& row);

// The users of the signed-in control planes, in order, from the origin rows
// of the page state; rows without a user are skipped.
std::vector<std::string> loggedInOriginUsers(std::span<const RawJSON> origins);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEET_READ_H_
