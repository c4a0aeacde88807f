// Settling the session list after an action: a settle request lives at most
// 5 s; while any lives, one loop task lists the sessions at most every
// 250 ms and reads single sessions directly (at most 4 at once), applies
// what it reads with the rules of sessionsettleread and pushes the page
// after each applied read, until every request is satisfied or expired.
//
// Every read takes the next session generation under the lock and lands
// only while nothing newer did; a session under a direct read is fenced so
// that an older list page cannot overwrite it.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

namespace ssr = sessionsettleread;
using fleetwatch::Identity;

namespace {

// Leaves out the uid, so the loop keeps at most one direct read per namespace and name, even when
// requests name different incarnations.
std::string sessionOf(const sessionSettleRequest& r) { return r.ns + "/" + r.name; }

Identity identityOf(const sessionSettleRequest& r) { return {r.ns, r.name}; }

bool satisfiedBy(const sessionSettleRequest& r, const std::vector<qm::AgentSession>& rows) {
  return ssr::Satisfied(r.kind, r.ns, r.name, r.uid, r.pending, r.answers, r.answersRun, rows);
}

// Compares the UID as well: a page that shows a recreated session under the same name does not
// serve a request for the old incarnation.
bool carries(const std::vector<qm::AgentSession>& rows, const sessionSettleRequest& r) {
  return std::any_of(rows.begin(), rows.end(), [&](const qm::AgentSession& row) {
    return row.Namespace == r.ns && row.Name == r.name && row.UID == r.uid;
  });
}

using channelOfAnswers = base::Channel<sessionDirectAnswer>;

}  // namespace

// Returns the id under which the request is registered, or 0 when an argument rules it out or the
// second lambda given to spawn does not run. That lambda registers the request and decides whether
// a new loop task is needed.
std::uint64_t App::settleSession(const std::string& ns, const std::string& name,
                                 const std::string& uid, settleKind kind, std::int64_t pending) {
  if (!host_.SessionsEnabled || ns.empty() || name.empty() || uid.empty() ||
      kind == settleKind::none) {
    return 0;
  }
  std::uint64_t id = 0;
  spawn([this] { runSessionSettle(); },
        [&] {
          id = ++sessionSettleNext_;
          sessionSettles_[id] = sessionSettleRequest{
              .ns = ns,
              .name = name,
              .uid = uid,
              .kind = static_cast<ssr::Kind>(kind),
              .pending = pending,
              .deadline = sessionSettle_.Clock() + sessionSettleLife,
          };
          // The reads in flight knew nothing of this request; those that
          // follow cover it too.
          if (auto fence = sessionReadFences_.find({ns, name}); fence != sessionReadFences_.end()) {
            // The fence is found by namespace and name alone, so a request for u-a2 also cancels a
            // running read started for u-a. The fence's generation leads to the cancel function of
            // exactly that read.
            auto cancel = sessionDirectCancels_.find(fence->second.Gen);
            if (cancel != sessionDirectCancels_.end() && cancel->second) cancel->second();
          }
          if (sessionSettleCancel_) sessionSettleCancel_();
          // One loop serves all requests. A running one is woken and picks up the new entry on its
          // next pass, so no second task starts.
          if (sessionSettleRunning_) {
            sessionSettleWake_.TrySend(true);
            return false;
          }
          // Set at registration, not when the task begins to run, so that a second request
          // arriving in between does not start another loop.
          sessionSettleRunning_ = true;
          return true;
        });
  return id;
}

// Completes an input request once its receipt is known. An id that has already settled or expired
// is ignored.
void App::setSessionInputReceipt(std::uint64_t id, std::int64_t input, bool accepted,
                                 std::int64_t answers, std::uint64_t answersRun) {
  std::lock_guard lock(mu_);
  auto req = sessionSettles_.find(id);
  if (req == sessionSettles_.end()) return;
  // A refused input leaves pending at 0: the request expires unsatisfied.
  if (accepted) {
    req->second.pending = input;
    req->second.answers = answers;
    req->second.answersRun = answersRun;
  }
  sessionSettleWake_.TrySend(true);
}

// Call with the lock held. The new fence replaces an older one for the same session, so the answer
// to the earlier read no longer finds its own generation and is dropped. If fence 7 is replaced by
// 9, answer 7 is not current.
std::uint64_t App::beginDirectSessionReadLocked(const sessionSettleRequest& req) {
  const std::uint64_t gen = ++sessionReadGen_;
  ++sessionsGen_;
  ssr::Fence fence{.UID = req.uid, .Gen = gen};
  // Remembers the row shown now, whose UID may differ from the requested one after a recreation.
  // If no row is shown, PriorUID stays empty and Row stays null.
  for (const qm::AgentSession& r : state_.Sessions) {
    if (r.Namespace != req.ns || r.Name != req.name) continue;
    fence.PriorUID = r.UID;
    fence.Row = std::make_shared<const qm::AgentSession>(r);
    break;
  }
  sessionReadFences_[identityOf(req)] = std::move(fence);
  return gen;
}

// Each pass collects answers, takes the live requests, starts or polls the list read, starts
// direct reads and then pauses. The local maps belong to this task alone and need no lock; the
// App's members do.
void App::runSessionSettle() {
  // Counts, per request id, the direct reads that covered it; 0 marks a request that has never
  // been read.
  std::map<std::uint64_t, int> attempts;
  std::map<std::string, ssr::Active> active;
  // Sized for the largest number of active reads, and shared with the reader tasks, which send
  // their answers into it.
  auto answers = std::make_shared<channelOfAnswers>(sessionDirectReadsMax);
  ssr::ListFlight<sessionSettleRequest> flight;
  std::optional<fleetRead> listRead;
  std::optional<ssr::Time> nextList;
  std::string lastKey;

  // Takes the answers that arrived; with wait, until no read is active.
  const auto collect = [&](bool wait) {
    while (!active.empty()) {
      // Waiting uses the background context, so closing the App does not cut the wait short while
      // a reader is still at work.
      std::optional<sessionDirectAnswer> a =
          wait ? answers->Receive(base::Context::Background()) : answers->TryReceive();
      if (!a) return;
      auto entry = active.find(sessionOf(a->req));
      if (entry == active.end()) continue;
      if (entry->second.Cancel) entry->second.Cancel();
      active.erase(entry);
    }
  };
  // Ends the list read and every direct read, and waits for their answers.
  const auto drain = [&] {
    // Everything is cancelled before the wait, which would otherwise last until the reads time
    // out. Call this without mu_: a reader takes mu_ in applyDirectAnswer before it sends, so
    // waiting with the lock held would deadlock.
    flight.Stop();
    for (auto& [key, a] : active) {
      if (a.Cancel) a.Cancel();
    }
    collect(true);
  };
  base::Defer onExit(drain);

  for (;;) {
    collect(false);

    std::unique_lock lock(mu_);
    // One timestamp serves the whole pass: the live set, the list's time limit and the next list
    // time are all reckoned from it.
    const ssr::Time began = sessionSettle_.Clock();
    const std::function<ssr::Time(const sessionSettleRequest&)> deadlineOf =
        [](const sessionSettleRequest& r) { return r.deadline; };
    ssr::LiveSet<sessionSettleRequest> live = ssr::Live(sessionSettles_, began, deadlineOf);
    std::erase_if(attempts, [&](const auto& a) { return !sessionSettles_.contains(a.first); });
    if (live.Requests.empty() || stopped_) {
      // Cleared before the lock is released, so that a request registered during the drain does
      // not call the cancel function of a finished list read.
      sessionSettleCancel_ = nullptr;
      if (listRead) abandonFleetKindsLocked(*listRead);
      listRead.reset();
      lock.unlock();
      drain();
      lock.lock();
      // Checked again because a request may have been registered while the lock was free for the
      // drain. It saw the loop as running and started none, so this loop must go on. The check and
      // the clearing of the flag share one lock hold, which leaves no gap between them.
      if (sessionSettles_.empty() || stopped_) {
        sessionSettleRunning_ = false;
        return;
      }
      continue;
    }

    const std::string search = sessionsSearch_;
    ssr::Deps deps = sessionSettle_;
    deps.Mine = sessionMineLocked();

    bool starting = false;
    base::Context listCtx;
    base::CancelFunc listCancel;
    std::uint64_t listGen = 0;
    // The interval counts from the start of a list read, not its end: one begun at 1000 ms and
    // finished at 1020 ms allows the next at 1250 ms. A slower read delays it further, as only one
    // is in flight.
    if (!flight.Active() && (!nextList || *nextList <= began)) {
      starting = true;
      nextList = began + sessionSettleInterval;
      listGen = ++sessionReadGen_;
      listRead.emplace();
      listRead->sessionGen = listGen;
      listRead->search = search;
      beginFleetKindLocked(*listRead, fleetwatch::AgentSessions);
      const base::Context parent =
          fleetLive_.of(fleetwatch::AgentSessions).ReadContext(fleetReadContextLocked());
      // The read may last as long as the latest live deadline, but no less than zero: with began
      // at 1 s and Latest at 5 s it gets 4 s.
      std::tie(listCtx, listCancel) =
          base::WithTimeout(parent, std::max(std::chrono::nanoseconds::zero(),
                                             std::chrono::nanoseconds(*live.Latest - began)));
      listRead->sessionCtx = listCtx;
      sessionSettleCancel_ = listCancel;
    }
    lock.unlock();

    // When the read cannot start, the state prepared for it under the lock is taken back, or the
    // fleet read would stay begun with no one to finish it.
    if (starting &&
        !flight.Start(listCtx, listCancel, deps, search, listGen, live.Requests,
                      [this](std::function<void()> task) { return spawn(std::move(task)); },
                      &sessionSettleWake_)) {
      lock.lock();
      sessionSettleCancel_ = nullptr;
      if (listRead) abandonFleetKindsLocked(*listRead);
      listRead.reset();
      lock.unlock();
    }

    // A pass that has just started a list read gives it a short while to answer, which may spare
    // direct reads; other passes only look.
    auto [res, got] = flight.Poll(starting ? std::chrono::nanoseconds(sessionSettleListWait)
                                           : std::chrono::nanoseconds::zero());

    bool applied = false;
    std::vector<qm::AgentSession> pageRows;
    std::set<std::string> released;
    lock.lock();
    if (got) {
      sessionSettleCancel_ = nullptr;
      if (listRead) {
        listRead->sessions = res.Page;
        listRead->sessionRes = res.Result;
        // The page lands only if the search is unchanged and no newer page was applied: generation
        // 7 is dropped once 9 has landed. finishFleetKindLocked comes last, so it runs only when
        // all other conditions hold.
        applied = state_.Routes.Sessions && res.Result.OK() && !res.Context.Done() &&
                  res.Search == sessionsSearch_ && res.Gen >= sessionAppliedGen_ && !stopped_ &&
                  finishFleetKindLocked(*listRead, fleetwatch::AgentSessions);
      }
    }
    if (applied) {
      qm::AgentSessionPage page = std::move(listRead->sessions);
      // Copied because the page is moved away below, while its rows are still needed for marking
      // and for choosing direct reads.
      pageRows = page.Sessions;
      sessionAppliedGen_ = res.Gen;
      // Where the page already satisfies a request under a direct read, that read's fence goes
      // before the page is applied, so the fence cannot hold the page's row back. The read is
      // cancelled after unlocking, and its late answer finds no fence and is discarded.
      for (const auto& [id, req] : res.Requests) {
        if (!sessionSettles_.contains(id)) continue;
        auto a = active.find(sessionOf(req));
        if (a == active.end() || !a->second.IDs.contains(id)) continue;
        if (!satisfiedBy(req, pageRows)) continue;
        sessionReadFences_.erase(identityOf(req));
        ++sessionsGen_;
        released.insert(a->first);
      }
      applySessionPageLocked(std::move(page), res.Search, res.Gen, true, res.Result);
      markSettledRowsLocked(res.Requests,
                            ssr::Observed(pageRows, state_.Sessions, sessionReadFences_), res.Gen);
    }
    if (got) {
      if (listRead) abandonFleetKindsLocked(*listRead);
      listRead.reset();
    }
    lock.unlock();
    if (got) flight.Finish();
    for (const std::string& key : released) {
      if (active[key].Cancel) active[key].Cancel();
    }
    if (applied) push();

    // Direct reads, sessions in rotation, never-read requests first.
    std::optional<ssr::Time> rotationAt;
    // Sessions already handled in this pass, so that two requests on one session do not start two
    // reads.
    std::set<std::string> tried;
    const std::function<std::string(const sessionSettleRequest&)> keyOf =
        [](const sessionSettleRequest& r) { return sessionKey(r.ns, r.name, r.uid); };
    // Call with mu_ held. A changed search also ends the pass's claim, since its reads would carry
    // the old search and be refused on arrival.
    const auto stillLive = [&](std::uint64_t id) {
      return sessionSettles_.contains(id) && !stopped_ && sessionsSearch_ == search;
    };
    for (std::uint64_t id : ssr::Order(live.Requests, attempts, lastKey, keyOf)) {
      const sessionSettleRequest& req = live.Requests.at(id);
      const std::string session = sessionOf(req);
      if (tried.contains(session) || active.contains(session)) continue;
      // The list serves a request whose incarnation it carries.
      if (applied && res.Requests.contains(id) && carries(pageRows, req)) continue;
      {
        // Checked before a slot is sought, so that a request already settled or gone does not cost
        // a running read its place.
        std::lock_guard check(mu_);
        if (!stillLive(id)) continue;
      }
      tried.insert(session);
      // With all slots taken, Rotation may name a read to cancel. The victim stays in active until
      // its answer is collected, so the newcomer starts in a later pass and the limit holds
      // meanwhile. An empty key means no read is cut now.
      if (active.size() >= sessionDirectReadsMax) {
        const bool urgent = attempts[id] == 0;
        auto [key, at] = ssr::Rotation(active, sessionSettle_.Clock(), urgent);
        rotationAt = at;
        if (!key.empty()) {
          ssr::Active& victim = active[key];
          if (victim.Cancel) victim.Cancel();
          victim.Canceled = true;
        }
        break;
      }
      lock.lock();
      // The lock was free since the last check, so the request is tested again in the same lock
      // hold that sets up the fence.
      if (!stillLive(id)) {
        lock.unlock();
        continue;
      }
      const std::uint64_t gen = beginDirectSessionReadLocked(req);
      const std::function<std::tuple<std::string, ssr::Time, bool>(const sessionSettleRequest&)>
          describe = [&](const sessionSettleRequest& r) {
            return std::tuple{r.uid, r.deadline, r.ns == req.ns && r.name == req.name};
          };
      // Captures from the registered requests, not from this pass's snapshot, so requests for the
      // same session that came in since are covered too, whatever their uid. The fence then lists
      // all their UIDs.
      ssr::Captured<sessionSettleRequest> captured = ssr::Capture(sessionSettles_, describe);
      sessionReadFences_[identityOf(req)].UIDs = captured.UIDs;
      const auto left = std::max(std::chrono::nanoseconds::zero(),
                                 std::chrono::nanoseconds(captured.Latest - sessionSettle_.Clock()));
      auto [readCtx, readCancel] = base::WithTimeout(ctx_, left);
      // Stored in the same lock hold as the fence, so that whoever finds the fence can also cancel
      // its read.
      sessionDirectCancels_[gen] = readCancel;
      lock.unlock();

      lastKey = keyOf(req);
      for (std::uint64_t cid : captured.IDs) ++attempts[cid];
      const int n = attempts[id];

      // The task holds its own copies of the request, deps and covered requests, because it can
      // outlive this pass and its live set.
      const bool started = spawn([this, readCtx, gen, id, req, search, deps, answers,
                                  covered = std::move(captured.Requests)]() mutable {
        auto [row, result] = deps.One(readCtx, req.ns, req.name);
        if (readCtx.Done()) result.Err = readCtx.Err();
        sessionDirectAnswer a{readCtx, id,     std::move(row), std::move(result),
                              req,     gen,    search,         std::move(covered)};
        // Applied before it is sent: once the loop has collected an answer, that read has finished
        // with the App's state.
        applyDirectAnswer(a);
        answers->Send(base::Context::Background(), std::move(a));
        if (readCtx.Done()) sessionSettleWake_.TrySend(true);
      });
      if (started) {
        // Entering the read after the spawn is fine even if it has already answered, because only
        // this task collects. Grace doubles with the attempts: 500 ms for the first, 1 s for the
        // second and 4 s from the fourth on.
        active[session] = ssr::Active{
            .Cancel = readCancel,
            .Started = sessionSettle_.Clock(),
            .Grace = std::chrono::milliseconds(250) * (1 << std::min(n, 4)),
            .IDs = captured.IDs,
        };
      } else {
        // Undoes the bookkeeping of a read that never ran. The generation check keeps a fence that
        // a newer read may have set meanwhile.
        readCancel();
        std::lock_guard undo(mu_);
        sessionDirectCancels_.erase(gen);
        auto fence = sessionReadFences_.find(identityOf(req));
        if (fence != sessionReadFences_.end() && fence->second.Gen == gen) {
          sessionReadFences_.erase(fence);
        }
      }
    }

    lock.lock();
    // Skips the pause, so the next pass reaches the exit branch at once.
    if (sessionSettles_.empty() || stopped_) continue;
    lock.unlock();
    deps.Pause(ctx_,
               ssr::Delay(sessionSettle_.Clock(), began, live.Earliest, rotationAt, nextList,
                          flight.Active(), sessionSettleInterval),
               &sessionSettleWake_);
  }
}

// Lands one direct read's answer in one of three ways: the row is applied, the session is recorded
// as gone, or nothing is shown. Runs on the reader's task and takes the lock itself.
void App::applyDirectAnswer(sessionDirectAnswer a) {
  bool valid = false;
  bool removed = false;
  bool missing = false;
  bool refresh = false;
  {
    std::lock_guard lock(mu_);
    if (a.ctx.Done()) a.result.Err = a.ctx.Err();
    sessionDirectCancels_.erase(a.gen);
    if (a.requests.empty()) a.requests.emplace(a.id, a.req);
    // Only requests still registered for the incarnation that answered count. If the read covered
    // u-a and u-a2 and the row is u-a2, the first does not match; with no match at all the row is
    // refused.
    std::map<std::uint64_t, sessionSettleRequest> matching;
    for (const auto& [id, req] : a.requests) {
      if (sessionSettles_.contains(id) && req.uid == a.row.UID) matching.emplace(id, req);
    }
    const Identity id = identityOf(a.req);
    ssr::Fence fence;
    bool current = false;
    // Only the read whose generation the fence still carries may take it; any other answer leaves
    // the fence alone and changes no rows.
    if (auto f = sessionReadFences_.find(id);
        f != sessionReadFences_.end() && f->second.Gen == a.gen) {
      current = true;
      fence = std::move(f->second);
      sessionReadFences_.erase(f);
      ++sessionsGen_;
    }
    bool accepted = current && !matching.empty() && a.result.OK() && !stopped_ &&
                    a.search == sessionsSearch_ && a.row.Namespace == a.req.ns &&
                    a.row.Name == a.req.name;
    // In the own scope with the watch live, someone else's row stays out.
    if (accepted && fleetLive_.active && sessionMineLocked() &&
        !subjects_.Owns(a.row.Origin, a.row.Owner)) {
      accepted = false;
    }
    valid = accepted && applySettledRowLocked(fence.PriorUID, a.row);
    missing = !valid && current && !a.result.Err && a.result.SessionAbsent && !stopped_ &&
              a.search == sessionsSearch_;
    if (missing) {
      std::set<std::string> uids;
      // UIDs from an earlier gone record are kept: {u-a} followed by a miss for u-a2 gives both,
      // so neither incarnation is forgotten.
      if (auto d = sessionDirectRows_.find(id); d != sessionDirectRows_.end() && d->second.Missing) {
        uids = d->second.UIDs;
      }
      const auto markGone = [&](const std::string& uid) {
        uids.insert(uid);
        recordMissingSessionLocked(sessionKey(id.Namespace, id.Name, uid));
      };
      for (const auto& [rid, req] : a.requests) {
        if (req.ns == id.Namespace && req.name == id.Name && !req.uid.empty()) markGone(req.uid);
      }
      if (!fence.PriorUID.empty()) markGone(fence.PriorUID);
      sessionDirectRows_[id] =
          ssr::DirectRow{.Gen = ++sessionReadGen_, .Missing = true, .UIDs = std::move(uids)};
      // Remove is given both lists by move, so its results must be stored back even when it
      // removed nothing.
      auto [polled, held, gone] = ssr::Remove(sessionSettleHeld_, std::move(sessionsPolled_),
                                              std::move(sessionsHeld_), id, fence.PriorUID);
      sessionsPolled_ = std::move(polled);
      sessionsHeld_ = std::move(held);
      if (gone) {
        removed = true;
        ++sessionsGen_;
        decorateSessionsLocked();
      }
    }
    if (valid) {
      // A fresh generation is taken on landing, not the one the read began with. If the direct
      // read began as 12 and a list read as 13, the row is recorded as 14 and counts as newer than
      // that list.
      const std::uint64_t gen = ++sessionReadGen_;
      sessionDirectRows_[id] = ssr::DirectRow{.Row = a.row, .Gen = gen};
      markSettledRowsLocked(matching, {a.row}, gen);
      for (const auto& [rid, req] : matching) {
        // A matching request that marking took out of the map has been settled, and that calls for
        // a follow-up list read.
        if (!sessionSettles_.contains(rid)) refresh = true;
      }
      // With nothing left to settle, a list read still in flight is no longer needed.
      if (sessionSettles_.empty() && sessionSettleCancel_) sessionSettleCancel_();
    }
  }
  if (valid || removed || missing) push();
  if (refresh) refreshAfterDirect();
}

// Keeps at most one refresh task. Calls made while it runs only set the dirty flag, so three
// answers during one refresh lead to a single further round.
void App::refreshAfterDirect() {
  spawn(
      [this] {
        for (;;) {
          refreshSessionsAfterDirect();
          std::lock_guard lock(mu_);
          // The flag is tested and the task signs off under one lock, so a call falls either
          // before the test and gets another round, or after it and starts a new task.
          if (!directRefreshDirty_) {
            directRefreshRunning_ = false;
            return;
          }
          directRefreshDirty_ = false;
        }
      },
      [this] {
        if (directRefreshRunning_) {
          directRefreshDirty_ = true;
          return false;
        }
        directRefreshRunning_ = true;
        return true;
      });
}

// Reads the list once, outside the lock, and applies it under the same conditions as the loop's
// own page; a page that fails them is dropped without a retry.
void App::refreshSessionsAfterDirect() {
  fleetRead read;
  const sessionReadStart start = beginScopedSessionRead(&read);
  read.search = start.search;
  read.sessionGen = start.gen;
  auto [ctx, cancel] = base::WithTimeout(read.sessionCtx, sessionRefreshAfterDirectBound);
  base::Defer release(cancel);
  ssr::Deps deps;
  {
    std::lock_guard lock(mu_);
    deps = sessionSettle_;
  }
  deps.Mine = start.mine;
  auto [page, res] = deps.List(ctx, start.search);
  bool applied = false;
  {
    std::lock_guard lock(mu_);
    read.sessions = std::move(page);
    read.sessionRes = std::move(res);
    applied = state_.Routes.Sessions && read.sessionRes.OK() && !ctx.Done() && !stopped_ &&
              start.search == sessionsSearch_ && start.gen >= sessionAppliedGen_ &&
              finishFleetKindLocked(read, fleetwatch::AgentSessions);
    // Runs whether or not the page was accepted, so that no fleet kind begun for this read stays
    // open.
    abandonFleetKindsLocked(read);
    if (applied) {
      sessionAppliedGen_ = start.gen;
      applySessionPageLocked(std::move(read.sessions), start.search, start.gen, true,
                             read.sessionRes);
    }
  }
  if (applied) push();
}

// Call with the lock held. Hands the rules for identity, key and satisfaction to Mark, which
// stores gen under each settled session's key in SessionRefreshes and takes settled requests out
// of the map.
void App::markSettledRowsLocked(const std::map<std::uint64_t, sessionSettleRequest>& requests,
                                const std::vector<qm::AgentSession>& rows, std::uint64_t gen) {
  const std::function<ssr::Incarnation(const sessionSettleRequest&)> identity =
      [](const sessionSettleRequest& r) { return ssr::Incarnation{r.ns, r.name, r.uid}; };
  const std::function<std::string(const std::string&, const std::string&, const std::string&)>
      key = [](const std::string& ns, const std::string& name, const std::string& uid) {
        return sessionKey(ns, name, uid);
      };
  const std::function<bool(const sessionSettleRequest&, const std::vector<qm::AgentSession>&)>
      satisfied = satisfiedBy;
  state_.SessionRefreshes = ssr::Mark(requests, sessionSettles_, rows, gen,
                                      std::move(state_.SessionRefreshes), identity, key, satisfied);
}

// Puts one row into the polled and held lists and returns false, with all state untouched, if
// Patch reports no change. The caller must hold the lock.
bool App::applySettledRowLocked(const std::string& priorUID, const qm::AgentSession& row) {
  auto [polled, held, changed] = ssr::Patch(sessionsPolled_, sessionsHeld_, row, priorUID);
  if (!changed) return false;
  // Taken from the old held list before it is replaced, to tell which sessions are held only
  // because of this row. Those are noted with the current generation, and Remove is given that
  // record when a session turns out to be gone.
  std::set<Identity> before;
  for (const qm::AgentSession& r : sessionsHeld_) before.insert({r.Namespace, r.Name});
  for (const qm::AgentSession& r : held) {
    const Identity id{r.Namespace, r.Name};
    if (!before.contains(id) && !sessionSettleHeld_.contains(id)) {
      sessionSettleHeld_[id] = sessionReadGen_;
    }
  }
  sessionsPolled_ = std::move(polled);
  sessionsHeld_ = std::move(held);
  ++sessionsGen_;
  // Runs after both lists are replaced, so the shown rows are built from the new ones.
  decorateSessionsLocked();
  return true;
}

}  // namespace qm::bridge
