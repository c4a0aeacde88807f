// One fleet read: the chosen lists read without the App lock, then applied
// half by half under it, each half only while it is still the newest of its
// kind.
//
// Generations decide between overlapping reads: a read takes the next
// fleetReadGen_ when it begins, and its workstation half lands only when no
// newer read's workstation half already did. While the fleet loop keeps
// live rows, each list read also takes a load ticket on its kind's rows, so
// that watch events that came during the read are merged into its answer
// instead of being overwritten by it.
#include <chrono>
#include <optional>
#include <utility>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

using fleetwatch::Kind;

void App::refreshFleet() {
  refreshFleetPlan(
      fleetPlan{.workstations = true, .sessions = true, .terminals = true, .tree = true});
}

std::uint64_t App::beginFleetRead() {
  std::lock_guard lock(mu_);
  return ++fleetReadGen_;
}

base::Context App::fleetReadContextLocked() {
  if (!fleetLive_.readCtx) {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    fleetLive_.readCtx = ctx;
    fleetLive_.cancelReads = cancel;
    // Reads made while a managed sign-in holds the App fail at once.
    if (state_.ManagedSignIn) cancel();
  }
  return *fleetLive_.readCtx;
}

bool App::fleetKindReadLocked(Kind kind) const {
  (void)kind;
  return true;
}

void App::refreshFleetPlan(fleetPlan plan) {
  if (managedSignInHeld()) return;
  const std::uint64_t readGen = beginFleetRead();

  fleetRead read;
  read.skipWorkstations = !plan.workstations;
  read.skipSessions = !plan.sessions;
  read.skipTree = !plan.tree;
  // The terminal half is applied only when it was read.
  read.terminalsDone = !plan.terminals;

  const fleetReadScope scope = startFleetRead(read);
  if (plan.workstations) readFleetWorkstations(read, scope);
  if (plan.sessions && scope.sessionsOn) readFleetSessions(read);
  if (plan.terminals && scope.terminalsOn) readTerminalHalf(read);

  if (applyFleetRead(readGen, read)) {
    push();
    readSharedAfter(read);
  }
}

void App::readTerminalHalf(fleetRead& read) {
  read.terminalsRead = true;
  beginFleetKind(read, fleetwatch::TerminalSessions);
  readTerminalStatus(read, false);
  auto [rows, res] = fleetReaders_.listTerminals(read.ctx);
  read.terminals = std::move(rows);
  read.terminalRes = std::move(res);
  readTerminalStatus(read, true);
  if (!read.skipTree) {
    const treeWant w = treeWanted();
    read.treeRead = w.want;
    read.treeSection = w.section;
    read.treeGen = w.gen;
    if (w.want) {
      auto tree = fleetReaders_.readTree(read.ctx, w.section);
      if (tree) {
        read.tree = std::move(*tree);
      } else {
        read.treeErr = tree.error();
      }
    }
  }
  read.localRead = localTerminalsWanted(read);
  if (read.localRead) {
    auto [locals, localRes] = fleetReaders_.listLocalTerminals(read.ctx);
    read.locals = std::move(locals);
    read.localRes = std::move(localRes);
  }
}

bool App::applyTerminalRead(std::uint64_t readGen, fleetRead& read) {
  std::unique_lock lock(mu_);
  const bool applied = applyTerminalHalfLocked(readGen, read);
  abandonFleetKindsLocked(read);
  terminalRelays stale = std::exchange(staleTerminalRelays_, {});
  lock.unlock();
  finishTerminalApply(stale);
  return applied;
}

void App::refreshTerminalsFirst() {
  if (managedSignInHeld()) {
    push();
    return;
  }
  const std::uint64_t readGen = beginFleetRead();
  fleetRead read;
  read.terminalsDone = true;
  const fleetReadScope scope = startFleetRead(read);
  if (scope.terminalsOn) {
    readTerminalHalf(read);
    applyTerminalRead(readGen, read);
  }
  // The terminal lists show before the slower lists arrive.
  push();
  readFleetWorkstations(read, scope);
  if (scope.sessionsOn) readFleetSessions(read);
  if (applyFleetRead(readGen, read)) push();
  readSharedAfter(read);
}

fleetReadScope App::startFleetRead(fleetRead& read) {
  std::lock_guard lock(mu_);
  read.ctx = fleetReadContextLocked();
  read.terminalCtx = terminalWrites_.Context(ctx_, state_.Routes.Terminals);
  return {.ownNode = ownNode_,
          .subjects = subjects_,
          .sessionsOn = state_.Routes.Sessions,
          .terminalsOn = state_.Routes.Terminals};
}

void App::readFleetWorkstations(fleetRead& read, const fleetReadScope& scope) {
  beginFleetKind(read, fleetwatch::Workstations);
  auto [ws, res] = fleetReaders_.listWorkstations(read.ctx, scope.ownNode, scope.subjects);
  read.ws = std::move(ws);
  read.res = std::move(res);
}

void App::beginFleetKind(fleetRead& read, Kind kind) {
  std::lock_guard lock(mu_);
  beginFleetKindLocked(read, kind);
}

void App::beginFleetKindLocked(fleetRead& read, Kind kind) {
  if (!fleetLive_.active) return;
  read.tickets[kind.value()] = fleetLive_.of(kind).Begin();
}

bool App::applyFleetRead(std::uint64_t readGen, fleetRead& read) {
  std::unique_lock lock(mu_);
  // A read cut off by the App itself (Close, or the reset when a managed
  // sign-in begins or ends) says nothing about the control plane: it is
  // dropped rather than shown as a failure.
  const std::optional<base::Error> readErr = read.ctx.Err();
  const bool cutOff = ctx_.Done() || (readErr && base::Is(*readErr, base::ErrCanceled));
  if (state_.ManagedSignIn || cutOff) {
    abandonFleetKindsLocked(read);
    return false;
  }

  bool applied = false;
  if (!read.skipWorkstations && readGen >= fleetAppliedGen_ &&
      finishFleetKindLocked(read, fleetwatch::Workstations)) {
    fleetAppliedGen_ = readGen;
    applyFleetLocked(std::move(read.ws), read.res);
    applied = true;
  }
  // The session half: judged by its own generation and the search it was
  // read with. A half without a read holds no page and never lands, so an
  // empty answer cannot blank the rows.
  const std::uint64_t sessionGen = read.sessionGen != 0 ? read.sessionGen : readGen;
  if (!read.skipSessions && state_.Routes.Sessions && read.sessionGen != 0 &&
      read.search == sessionsSearch_ && sessionGen >= sessionAppliedGen_ &&
      finishFleetKindLocked(read, fleetwatch::AgentSessions)) {
    sessionAppliedGen_ = sessionGen;
    applySessionHalfLocked(read, sessionGen);
    applied = true;
  }
  if (!read.terminalsDone && applyTerminalHalfLocked(readGen, read)) applied = true;
  abandonFleetKindsLocked(read);
  // Freed after the lock, when this function returns.
  std::vector<bindingsFold> retired;
  retired.swap(binds_.retired);
  terminalRelays stale = std::exchange(staleTerminalRelays_, {});
  lock.unlock();
  // Relays of sessions the lists no longer offer stop without the lock.
  finishTerminalApply(stale);
  fleetChanged_.notify_all();
  return applied;
}

bool App::applyTerminalHalfLocked(std::uint64_t readGen, fleetRead& read) {
  if (readGen < terminalAppliedGen_ || !state_.Routes.Terminals) return false;
  // The terminals route switched off during the read: its lists are no
  // longer the page's to show.
  if (host_.FollowRouteFlags &&
      (!read.terminalsRead || !read.terminalCtx || read.terminalCtx->Done())) {
    return false;
  }
  if (!finishFleetKindLocked(read, fleetwatch::TerminalSessions)) return false;
  terminalAppliedGen_ = readGen;
  terminalRelays stale = applyTerminalReadsLocked(read);
  settleTerminalTreeLocked(readGen, read);
  staleTerminalRelays_.insert(staleTerminalRelays_.end(), stale.begin(), stale.end());
  return true;
}

bool App::finishFleetKindLocked(fleetRead& read, Kind kind) {
  std::uint64_t& ticket = read.tickets[kind.value()];
  // No live rows to reconcile with.
  if (ticket == 0) return true;
  const qm::Result& result = kind == fleetwatch::Workstations    ? read.res
                             : kind == fleetwatch::AgentSessions ? read.sessionRes
                                                                 : read.terminalRes;
  fleetwatch::Resource& res = fleetLive_.of(kind);
  if (kind == fleetwatch::AgentSessions) res.Search = read.search;
  fleetwatch::Finished done = res.Finish(kind, ticket, result, now());
  ticket = 0;
  if (!done.current) return false;
  if (kind == fleetwatch::AgentSessions && result.OK()) {
    res.SessionGeneration = read.sessionGen;
    applyHeldSessionFramesLocked(res);
  }
  // Events that came during the list changed the rows, or the answer did
  // not decode and comes back failed: the read carries what Finish made.
  if (done.result.Output != result.Output || done.result.OK() != result.OK()) {
    projectFleetKindLocked(read, kind, done.result);
  }
  return true;
}

void App::projectFleetKindLocked(fleetRead& read, Kind kind, const qm::Result& result) {
  if (kind == fleetwatch::Workstations) {
    read.ws = qm::ParseFleet(result, ownNode_, subjects_);
    read.res = result;
  } else if (kind == fleetwatch::AgentSessions) {
    auto [page, err] =
        qm::ProjectWatchedSessions(ctx_, result, promptExcerpts_.get(),
                                   std::chrono::time_point_cast<std::chrono::nanoseconds>(now()));
    read.sessions = std::move(page);
    read.sessionRes = result;
    if (err) read.sessionRes.Err = base::Error("decode agent-session list", *err);
  } else {
    // The watch's terminal rows; the pane code applies them with the read.
    read.terminalRes = result;
    base::Expected<std::vector<qm::TerminalSession>> rows = qm::ParseTerminalSessions(result);
    if (rows) {
      read.terminals = std::move(*rows);
    } else {
      read.terminals.clear();
      read.terminalRes.Err = base::Error("decode terminal-session list", rows.error());
    }
  }
}

void App::abandonFleetKindsLocked(fleetRead& read) {
  for (Kind kind : fleetwatch::Kinds()) {
    std::uint64_t& ticket = read.tickets[kind.value()];
    if (ticket == 0) continue;
    fleetLive_.of(kind).Abandon(ticket);
    ticket = 0;
  }
}

}  // namespace qm::bridge
