// The session rows of the fleet: the session half of a fleet read, the rows
// the page shows (the polled first page, then held rows), their decoration,
// further pages, held watch frames and the sessions found gone.
//
// A session read takes the next session generation under the lock and reads
// without it; its page lands only while no newer session read landed and
// the search it was read with is still the page's. A search change moves
// the generations past every read begun before, so a read of the old search
// is never shown.
#include <algorithm>
#include <chrono>
#include <set>
#include <span>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/sessionlist/summary.h"

namespace qm::bridge {

using fleetwatch::Identity;

namespace {

// Past this many, the oldest entry of the gone-session map is dropped.
constexpr std::size_t kMissingSessionsKept = 256;

Identity identityOf(const qm::AgentSession& row) { return {row.Namespace, row.Name}; }

// Sessions of the local runtime are the runtime's own business.
std::vector<qm::AgentSession> withoutLocalRuntimeSessions(
    const std::vector<qm::AgentSession>& rows) {
  std::vector<qm::AgentSession> out;
  out.reserve(rows.size());
  for (const qm::AgentSession& r : rows) {
    if (r.Namespace == "local" && r.Workstation == "local-runtime") continue;
    out.push_back(r);
  }
  return out;
}

std::set<Identity> identities(const std::vector<qm::AgentSession>& rows) {
  std::set<Identity> out;
  for (const qm::AgentSession& r : rows) out.insert(identityOf(r));
  return out;
}

std::vector<qm::AgentSession> without(std::vector<qm::AgentSession> rows,
                                      const std::set<Identity>& ids) {
  std::erase_if(rows, [&](const qm::AgentSession& r) { return ids.contains(identityOf(r)); });
  return rows;
}

base::NanoTime nanoTime(Clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
}

}  // namespace

std::string App::sessionScopeLocked() const {
  return state_.SessionScope.empty() ? "mine" : state_.SessionScope;
}

bool App::sessionMineLocked() const { return sessionScopeLocked() == "mine"; }

App::sessionReadStart App::beginScopedSessionRead(fleetRead* read) {
  std::lock_guard lock(mu_);
  ++sessionReadGen_;
  if (read != nullptr) {
    beginFleetKindLocked(*read, fleetwatch::AgentSessions);
    read->sessionCtx =
        fleetLive_.of(fleetwatch::AgentSessions).ReadContext(fleetReadContextLocked());
  }
  return {sessionReadGen_, sessionsSearch_, sessionMineLocked()};
}

void App::readFleetSessions(fleetRead& read) {
  const sessionReadStart start = beginScopedSessionRead(&read);
  read.search = start.search;
  read.sessionGen = start.gen;
  auto [page, res] =
      fleetReaders_.listSessions(read.sessionCtx, start.search, start.mine, promptExcerpts_);
  read.sessions = std::move(page);
  read.sessionRes = std::move(res);
}

void App::applySessionHalfLocked(fleetRead& read, std::uint64_t gen) {
  if (read.sessionRes.OK())
    sessionsHeld_ = sessionsettleread::Unpin(sessionSettleHeld_, std::move(sessionsHeld_), gen);
  applySessionPageLocked(std::move(read.sessions), read.search, gen, true, read.sessionRes);
}

void App::applySessionPageLocked(qm::AgentSessionPage page, const std::string& search,
                                 std::uint64_t gen, bool fromList, const qm::Result& res) {
  if (!res.OK()) {
    applySessionRowsLocked(std::move(page), res, search, fromList);
    return;
  }
  auto [rows, held] = sessionsettleread::Overlay(std::move(page.Sessions), sessionDirectRows_,
                                                 sessionReadFences_, gen);
  // Rows a settle read keeps shown although the page lacks them: pinned at
  // this generation, so a later list that still lacks them lets them go.
  const auto mergeHeld = [&] {
    std::set<Identity> ids = identities(held);
    std::set<Identity> before = identities(sessionsHeld_);
    for (const Identity& id : ids) {
      if (!sessionSettleHeld_.contains(id) && !before.contains(id)) sessionSettleHeld_[id] = gen;
    }
    std::vector<qm::AgentSession> next = without(std::move(sessionsHeld_), ids);
    next.insert(next.end(), held.begin(), held.end());
    sessionsHeld_ = std::move(next);
  };
  if (!held.empty()) mergeHeld();
  page.Sessions = std::move(rows);
  applySessionRowsLocked(std::move(page), res, search, fromList);
  if (!held.empty()) {
    mergeHeld();
    decorateSessionsLocked();
  }
}

void App::applySessionRowsLocked(qm::AgentSessionPage page, const qm::Result& res,
                                 const std::string& search, bool fromList) {
  state_.SessionsLoaded = true;
  state_.SessionsSearch = search;
  state_.SessionsScope = sessionScopeLocked();
  if (!res.OK()) {
    // The rows shown stay; only the error says the read failed.
    const std::string reason = boundedLine(res.Reason());
    state_.SessionsError = reason;
    errorLog_.Failed(errorlog::sourceSessionPoll, reason);
    return;
  }
  errorLog_.Recovered(errorlog::sourceSessionPoll);
  state_.SessionsError.clear();
  if (fromList) {
    ++sessionsGen_;
    sessionsCursor_ = page.Continue;
    state_.SessionsTruncated = page.Truncated;
  }
  std::vector<qm::AgentSession> old = std::move(sessionsPolled_);
  sessionsPolled_ = std::move(page.Sessions);
  const std::set<Identity> polled = identities(sessionsPolled_);
  // With further pages shown, a session that came to rest and left the
  // first page stays among them rather than vanish from the middle.
  if (!sessionsHeld_.empty()) {
    for (qm::AgentSession& r : old) {
      if (!polled.contains(identityOf(r)) && r.Resting()) sessionsHeld_.push_back(std::move(r));
    }
  }
  sessionsHeld_ = without(std::move(sessionsHeld_), polled);
  decorateSessionsLocked();
  if (!state_.SessionRefreshes.empty()) {
    std::set<std::string> shown;
    for (const qm::AgentSession& r : state_.Sessions) {
      shown.insert(sessionKey(r.Namespace, r.Name, r.UID));
    }
    std::erase_if(state_.SessionRefreshes,
                  [&](const auto& entry) { return !shown.contains(entry.first); });
  }
}

void App::decorateSessionsLocked() {
  if (host_.FollowRouteFlags && !state_.Routes.Sessions) {
    state_.Sessions.clear();
    std::vector<qm::AgentSession> none;
    sessionShares_.DecorateLocked(none, shareAccountsLocked(), {});
    return;
  }
  const std::vector<qm::AgentSession> polled = withoutLocalRuntimeSessions(sessionsPolled_);
  std::vector<qm::AgentSession> rows = polled;
  const std::set<Identity> polledIds = identities(polled);
  for (const qm::AgentSession& r : withoutLocalRuntimeSessions(sessionsHeld_)) {
    if (!polledIds.contains(identityOf(r))) rows.push_back(r);
  }
  const std::vector<std::string> users = loggedInOriginUsers(state_.Origins);
  rows = qm::DecorateOwnership(std::move(rows), users);
  rows = qm::JoinSessionWorkstations(std::move(rows), fleetLive_.references.Join(fleetWS_));
  sessionShares_.DecorateLocked(rows, shareAccountsLocked(), users);
  state_.Sessions = std::move(rows);
  // Held rows were shown for a moment only; the summaries count the list.
  const std::span<const qm::AgentSession> listed(state_.Sessions.data(), polled.size());
  std::tie(state_.SessionSummary, state_.SessionsNeedingPerson) =
      sessionlist::Summary(listed, false);
  std::tie(state_.SessionSummaryMine, state_.SessionsNeedingPersonMine) =
      sessionlist::Summary(listed, true);
}

bool App::applyMoreSessionsLocked(qm::AgentSessionPage page, std::uint64_t startGen) {
  // A list page or another further page landed meanwhile, or a settle read
  // is in flight: this page may be older than the rows around it.
  if (startGen != sessionsGen_ || !sessionReadFences_.empty()) return false;
  ++sessionsGen_;
  const std::set<Identity> polled = identities(sessionsPolled_);
  std::vector<qm::AgentSession> held = without(std::move(sessionsHeld_), polled);
  for (qm::AgentSession& r : without(std::move(page.Sessions), polled))
    held.push_back(std::move(r));
  sessionsHeld_ = std::move(held);
  sessionsCursor_ = page.Continue;
  state_.SessionsTruncated = page.Truncated;
  decorateSessionsLocked();
  return true;
}

bool App::applyHeldSessionFramesLocked(fleetwatch::Resource& slot) {
  bool changed = false;
  const base::NanoTime t = nanoTime(now());
  for (auto& [inc, frame] : slot.TakeSessionFrames()) {
    if (!frame.Object) continue;
    const api::ObjectMeta& m = frame.Object->Metadata;
    const Identity id{m.Namespace, m.Name};
    if (!slot.SessionFrameApplies(id, sessionDirectRows_, sessionReadFences_)) continue;
    if (frame.Type != api::kEventDeleted) {
      auto row = std::find_if(sessionsHeld_.begin(), sessionsHeld_.end(), [&](const auto& r) {
        return r.Namespace == m.Namespace && r.Name == m.Name && r.UID == m.UID;
      });
      if (row == sessionsHeld_.end()) continue;
      qm::AgentSession next = qm::ProjectWatchedSession(*frame.Object, promptExcerpts_.get(), t);
      next.PromptMatch = row->PromptMatch;
      *row = std::move(next);
      changed = true;
      continue;
    }
    const auto gone = [&](const qm::AgentSession& r) {
      return r.Namespace == m.Namespace && r.Name == m.Name && r.UID == m.UID;
    };
    const std::size_t removed =
        std::erase_if(sessionsPolled_, gone) + std::erase_if(sessionsHeld_, gone);
    sessionSettleHeld_.erase(id);
    if (removed > 0) {
      recordMissingSessionLocked(sessionKey(m.Namespace, m.Name, m.UID));
      changed = true;
    }
  }
  return changed;
}

void App::recordMissingSessionLocked(const std::string& key) {
  ++sessionReadGen_;
  state_.SessionMissing[key] = sessionReadGen_;
  if (state_.SessionMissing.size() <= kMissingSessionsKept) return;
  auto oldest = state_.SessionMissing.begin();
  for (auto it = state_.SessionMissing.begin(); it != state_.SessionMissing.end(); ++it) {
    if (it->second < oldest->second) oldest = it;
  }
  state_.SessionMissingFloor = oldest->second;
  state_.SessionMissing.erase(oldest);
}

void App::invalidateSessionQueryLocked() {
  fleetLive_.of(fleetwatch::AgentSessions).ResetScope();
  sessionsHeld_.clear();
  sessionSettleHeld_.clear();
  sessionDirectRows_.clear();
  sessionReadFences_.clear();
  // The reads under the old query answer into nothing; the settle requests
  // stay, and the loop goes on with the new query.
  for (auto& [gen, cancel] : sessionDirectCancels_) {
    if (cancel) cancel();
  }
  if (sessionSettleCancel_) sessionSettleCancel_();
  sessionSettleWake_.TrySend(true);
  sessionsCursor_.clear();
  state_.SessionsLoadingMore = false;
  ++sessionsGen_;
  // No session read begun before can land.
  sessionAppliedGen_ = ++sessionReadGen_;
}

bool App::refreshSessionClocksLocked() {
  const fleetwatch::Resource& slot = fleetLive_.of(fleetwatch::AgentSessions);
  const fleetwatch::Time t = now();
  const std::function<fleetwatch::Incarnation(const qm::AgentSession&)> incarnationOf =
      [](const qm::AgentSession& r) {
        return fleetwatch::Incarnation{
            identityOf(r), r.Origin.empty() ? std::string(fleetwatch::kSelf) : r.Origin, r.UID};
      };
  const std::function<qm::AgentSession(const qm::AgentSession&, const api::Object&,
                                       fleetwatch::Time)>
      refresh = [](const qm::AgentSession& r, const api::Object& o, fleetwatch::Time at) {
        qm::AgentSession next = r;
        qm::RefreshSessionPower(next, o, nanoTime(at));
        return next;
      };
  bool changed = false;
  for (std::vector<qm::AgentSession>* rows : {&sessionsPolled_, &sessionsHeld_}) {
    std::optional<std::vector<qm::AgentSession>> next = slot.RefreshSessionClocks(
        *rows, t, sessionDirectRows_, sessionReadFences_, incarnationOf, refresh);
    if (!next) continue;
    *rows = std::move(*next);
    changed = true;
  }
  if (changed) decorateSessionsLocked();
  return changed;
}

void App::setSessionSearch(const std::string& search) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = search != sessionsSearch_;
    sessionsSearch_ = search;
    if (changed) invalidateSessionQueryLocked();
  }
  if (!changed) return;
  spawnAction("refresh sessions", [this] { refreshFleetPlan(fleetPlan{.sessions = true}); });
}

CallResult App::loadMoreSessions() {
  if (!host_.SessionsEnabled) {
    return std::unexpected(callreply::CallError(base::Error("sessions is not enabled")));
  }
  std::string cursor;
  std::string search;
  bool mine = false;
  std::uint64_t startGen = 0;
  base::Context ctx;
  std::shared_ptr<fleetwatch::PageReplay> replay;
  {
    std::lock_guard lock(mu_);
    if (!state_.Routes.Sessions || sessionsCursor_.empty()) return std::string(kAnswerTrue);
    cursor = sessionsCursor_;
    search = sessionsSearch_;
    mine = sessionMineLocked();
    startGen = sessionsGen_;
    fleetwatch::Resource& slot = fleetLive_.of(fleetwatch::AgentSessions);
    ctx = slot.ReadContext(fleetReadContextLocked());
    replay = slot.BeginPageReplay();
    state_.SessionsLoadingMore = true;
  }
  push();
  auto [page, res] = fleetReaders_.listMoreSessions(ctx, search, cursor, mine, promptExcerpts_);
  {
    std::unique_lock lock(mu_);
    // A query reset or another load replaced this one: nothing lands.
    if (!fleetLive_.of(fleetwatch::AgentSessions).FinishPageReplay(replay)) {
      return std::string(kAnswerTrue);
    }
    state_.SessionsLoadingMore = false;
    if (!res.OK()) {
      lock.unlock();
      push();
      return std::unexpected(callreply::CallError(base::Error(res.Reason())));
    }
    const base::NanoTime t = nanoTime(now());
    page.Sessions = replay->Apply<qm::AgentSession>(
        page.Sessions,
        [](const qm::AgentSession& r) {
          return fleetwatch::Incarnation{
              identityOf(r), r.Origin.empty() ? std::string(fleetwatch::kSelf) : r.Origin, r.UID};
        },
        [&](const qm::AgentSession& old, const api::Object& o) {
          qm::AgentSession next = qm::ProjectWatchedSession(o, promptExcerpts_.get(), t);
          next.PromptMatch = old.PromptMatch;
          return next;
        });
    applyMoreSessionsLocked(std::move(page), startGen);
  }
  push();
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge
